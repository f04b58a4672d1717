// The deep-link service's page script: the `deepLink` member of `__VELTO__`.
(function () {
  'use strict';
  const api = window.__VELTO__;
  if (!api) return;
  const { invoke } = api.core;
  api.core.defineService('deepLink', {
    getCurrent: () => invoke('plugin:deep-link|get_current'),
    // URLs that reach the running program later arrive as the event "deep-link://new-url".
    onOpenUrl: (handler) => api.event.listen('deep-link://new-url', (event) => handler(event.payload)),
  });
})();
