// The relay, injected at document start into every frame in the isolated world "velto-bridge".
// It is the only code that can post to the native handler, because the handler exists only in
// this world. It forwards the page's call text unchanged and adds the calling frame's origin and
// address as this world reads them; page script can neither see nor change them here.
// A call arrives as "<id>:<json>" so that even an oversized or malformed call can be answered.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velto;
  if (!handler) return;
  const MAX = 1048576;
  const answer = (id, body) => {
    body.id = id;
    window.dispatchEvent(new CustomEvent('velto:bridge-reply', { detail: JSON.stringify(body) }));
  };
  // A new main document: listeners and channels of the previous one are dropped natively.
  if (window === window.top) {
    handler.postMessage(JSON.stringify({ origin: self.origin, url: location.href, document: 'start' }))
      .catch(() => {});
  }
  window.addEventListener('velto:bridge-call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    const colon = text.indexOf(':');
    const id = Number(text.slice(0, colon));
    if (colon < 1 || colon > 16 || !Number.isSafeInteger(id) || id < 1) return;
    const call = text.slice(colon + 1);
    if (call.length > MAX) {
      answer(id, { ok: false, error: 'Command message too large: ' + call.length + ' characters (limit ' + MAX + ')' });
      return;
    }
    handler.postMessage(JSON.stringify({ origin: self.origin, url: location.href, call: call })).then(
      (value) => answer(id, { ok: true, value: value }),
      (error) => answer(id, { ok: false, error: String(error && error.message !== undefined ? error.message : error) }));
  });
})();
