// Injected at document start into every frame, in an isolated world of ours: a media element that
// cannot play its format tells the program, which says under the page which package the desktop
// lacks. WebKit reports nothing of it to the program. The page's own scripts cannot reach this
// world, so what is posted is only what the document's media elements say; once per document.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.veltoMediaNotice;
  if (!handler) return;
  const limit = 200;
  let told = false;

  const clip = (text) => (typeof text === 'string' ? text.slice(0, limit) : '');
  const extensionOf = (address) => {
    try {
      const path = new URL(address, document.baseURI).pathname;
      const name = path.slice(path.lastIndexOf('/') + 1);
      const dot = name.lastIndexOf('.');
      return dot < 0 ? '' : clip(name.slice(dot + 1)).slice(0, 16);
    } catch (_) {
      return '';
    }
  };
  const tell = (media, type, address) => {
    if (told) return;
    told = true;
    try {
      handler.postMessage(JSON.stringify({
        media: media instanceof HTMLAudioElement ? 'audio' : 'video',
        type: clip(type),
        extension: extensionOf(address),
      }));
    } catch (_) {}
  };

  // `error` does not bubble: heard on its way down.
  window.addEventListener('error', (event) => {
    if (told) return;
    const target = event.target;
    if (target instanceof HTMLSourceElement) {
      // A source is skipped for a network failure too; only a type the element says it cannot
      // play is a missing codec.
      const media = target.parentElement;
      const type = target.getAttribute('type');
      if (!(media instanceof HTMLMediaElement) || !type) return;
      if (media.canPlayType(type) === '') tell(media, type, target.getAttribute('src') || '');
      return;
    }
    if (!(target instanceof HTMLMediaElement)) return;
    const error = target.error;
    if (!error || error.code !== MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED) return;
    const address = target.currentSrc || target.getAttribute('src') || '';
    tell(target, '', address);
  }, true);
})();
