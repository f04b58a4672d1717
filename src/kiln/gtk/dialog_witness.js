// Injected at document start into every frame, in the isolated world "velto-dialogs": posts the
// dialog a frame announces (dialog_claim.js) with the frame's origin as this world reads it. Page
// script can announce anything, but only for its own frame: the origin is never the page's word.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.veltoDialogClaim;
  if (!handler) return;
  const MAX = 262144;
  window.addEventListener('velto:dialog-claim', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string' || detail.length > MAX) return;
    let claim = null;
    try { claim = JSON.parse(detail); } catch (_) { return; }
    if (!claim || typeof claim.kind !== 'string' || typeof claim.message !== 'string') return;
    const body = JSON.stringify({ kind: claim.kind, message: claim.message, origin: self.origin });
    if (body.length > MAX) return;
    handler.postMessage(body);
  }, true);
})();
