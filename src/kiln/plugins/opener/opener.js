// The opener's page script, in the page world of every frame after the core interface: the
// `opener` member of `__VELTO__`, and the link-click listener that sends links asking for a new
// window (target "_blank", or Ctrl/Shift held) to the default browser through
// "plugin:opener|open_url", so they meet the access scope and the opener's URL check like any
// other page call.
(function () {
  'use strict';
  const api = window.__VELTO__;
  if (!api || !api.core || typeof api.core.invoke !== 'function') return;
  const invoke = api.core.invoke;
  api.core.defineService('opener', {
    openUrl: (url, openWith) =>
      invoke('plugin:opener|open_url', openWith === undefined ? { url } : { url, with: openWith }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path }),
  });

  // The listener sits on the window in the bubbling phase, registered at document start, so the
  // page's own handlers on the link and its ancestors have run (and may have cancelled the click)
  // by the time it looks. SVG links carry href and target as animated strings: baseVal is the
  // text.
  const openable = ['http:', 'https:', 'mailto:', 'tel:'];
  const text = (value) =>
    value !== null && typeof value === 'object' && 'baseVal' in value ? value.baseVal : value;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    let link = null;
    for (const node of path) {
      if (node && typeof node.nodeName === 'string' && node.nodeName.toUpperCase() === 'A') {
        link = node;
        break;
      }
    }
    if (!link) return;
    const href = text(link.href);
    if (typeof href !== 'string' || href === '') return;
    if (text(link.target) !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(href, document.baseURI); } catch (_) { return; }
    if (!openable.includes(url.protocol)) return;
    event.preventDefault();
    Promise.resolve(invoke('plugin:opener|open_url', { url: url.href })).catch(() => {});
  });
})();
