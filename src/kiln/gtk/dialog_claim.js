// Injected at document start into every frame, in the page world: alert, confirm and prompt
// announce their dialog in the frame's DOM just before raising it, so that the frame's isolated
// world can claim it with the frame's origin (dialog_witness.js). The page's message is turned
// into text once, here, and that text is what the dialog shows: what is claimed is what is asked.
// A page may go around these functions; its dialogs then lose the application's wording, never
// gain it.
(function () {
  'use strict';
  const target = window;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const announce = (kind, message) => {
    try {
      call(dispatch, target, new Custom('velto:dialog-claim',
        { detail: stringify({ kind, message }) }));
    } catch (_) {}
  };
  const text = (value) => `${value}`;
  const original = { alert: target.alert, confirm: target.confirm, prompt: target.prompt };
  if (typeof original.alert === 'function') {
    target.alert = function alert(...args) {
      const message = args.length === 0 ? '' : text(args[0]);
      announce('alert', message);
      return call(original.alert, target, message);
    };
  }
  if (typeof original.confirm === 'function') {
    target.confirm = function confirm(...args) {
      const message = args.length === 0 || args[0] === undefined ? '' : text(args[0]);
      announce('confirm', message);
      return call(original.confirm, target, message);
    };
  }
  if (typeof original.prompt === 'function') {
    target.prompt = function prompt(...args) {
      const message = args.length === 0 || args[0] === undefined ? '' : text(args[0]);
      const answer = args.length < 2 || args[1] === undefined ? '' : text(args[1]);
      announce('prompt', message);
      return call(original.prompt, target, message, answer);
    };
  }
})();
