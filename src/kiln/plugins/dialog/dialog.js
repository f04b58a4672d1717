// The dialog service's page script: the `dialog` member of `__VELTO__`. The page's own alert,
// confirm and prompt are left as they are: the window shows them as native dialogs and the page
// gets the user's answer, as in a browser (gtk_script_dialogs.cpp).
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
})();
