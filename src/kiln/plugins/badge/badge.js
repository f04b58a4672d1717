// The Badging API on the launcher entry: navigator.setAppBadge(count) and
// navigator.clearAppBadge(), as the web defines them (each answers a promise of undefined;
// setAppBadge() without a count sets a mark with no number, setAppBadge(0) clears). Calls go
// through the command bridge, so a frame outside the application's own origins is refused there.
(function () {
  'use strict';
  const api = window.__VELTO__;
  if (!api || !api.core || typeof api.core.invoke !== 'function') return;
  if (typeof Navigator !== 'function' || 'setAppBadge' in Navigator.prototype) return;
  const invoke = api.core.invoke;
  const define = (name, value) => Object.defineProperty(Navigator.prototype, name, {
    value, writable: true, configurable: true, enumerable: true,
  });
  define('setAppBadge', function setAppBadge(contents) {
    if (contents === undefined) return invoke('plugin:badge|set', {}).then(() => undefined);
    const count = Number(contents);
    if (!Number.isFinite(count) || count < 0) {
      return Promise.reject(new TypeError('The badge count must be a number from 0 up'));
    }
    return invoke('plugin:badge|set', { count: Math.floor(count) }).then(() => undefined);
  });
  define('clearAppBadge', function clearAppBadge() {
    return invoke('plugin:badge|clear', {}).then(() => undefined);
  });
})();
