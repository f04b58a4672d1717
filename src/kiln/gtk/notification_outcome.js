// Injected at document start into every frame, in the isolated world "velto-notifications": asks
// the program what became of a notification of this frame's page (notification_events.js names
// it by its token) and hands the answer back. The answer is about the notifications of this
// window alone, whatever token a page names.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.veltoNotification;
  const answer = (token, outcome) => window.dispatchEvent(new CustomEvent(
    'velto:notification-outcome', { detail: JSON.stringify({ token, outcome }) }));
  window.addEventListener('velto:notification-query', (event) => {
    const token = event.detail;
    if (typeof token !== 'string' || !/^[0-9a-f]{32}$/.test(token)) return;
    if (!handler) {
      answer(token, 'unknown');
      return;
    }
    handler.postMessage(token).then((outcome) => answer(token, String(outcome)),
      () => answer(token, 'unknown'));
  }, true);
})();
