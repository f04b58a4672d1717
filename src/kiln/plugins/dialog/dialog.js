// The dialog service's page script: the `dialog` member of `__VELTO__`, with the page's alert and
// confirm replaced. `alert` keeps its synchronous shape: it shows the native message and returns
// at once. `confirm` cannot block for an answer either; see below.
(function () {
  'use strict';
  const api = window.__VELTO__;
  if (!api) return;
  const { invoke } = api.core;
  const optionsOf = (options) => typeof options === 'string' ? { title: options } : (options || {});
  const message = (text, options) => {
    const o = optionsOf(options);
    return invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind,
      okLabel: o.okLabel, buttons: o.buttons });
  };
  const ask = (text, options) => {
    const o = optionsOf(options);
    return invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind,
      okLabel: o.okLabel || 'Yes', cancelLabel: o.cancelLabel || 'No', buttons: 'YesNo' });
  };
  const confirm = (text, options) => {
    const o = optionsOf(options);
    return invoke('plugin:dialog|message', { message: String(text), title: o.title, kind: o.kind,
      okLabel: o.okLabel, cancelLabel: o.cancelLabel, buttons: 'OkCancel' });
  };
  api.core.defineService('dialog', {
    message, ask, confirm,
    open: (options) => invoke('plugin:dialog|open', { options: options || {} }),
    save: (options) => invoke('plugin:dialog|save', { options: options || {} }),
  });
  window.alert = function (text) {
    invoke('plugin:dialog|message', { message: String(text) }).catch(() => {});
  };
  // The confirm command is not granted, so the call is refused. A page that still writes
  // `if (confirm(...))` must not go ahead on an answer nobody gave: the replacement answers false
  // at once (a promise would be truthy) and leaves the refusal on the console.
  window.confirm = function (text) {
    invoke('plugin:dialog|confirm', { message: String(text) }).catch((error) => console.warn(error));
    return false;
  };
})();
