// The relay, injected at document start into every frame in the isolated world "velto-bridge".
// It is the only code that can post to the native handler, because the handler exists only in
// this world. It forwards the page's call text unchanged and adds the calling frame's origin and
// address as this world reads them, and the document's id; page script can neither see nor
// change them here. A call arrives as "<id>:<json>" so that even an oversized or malformed call
// can be answered.
//
// Native code never writes into a page. What it has for this document (application events, the
// rings of channels) it keeps until this relay asks: the relay holds one pending request, whose
// reply native code gives when something is queued for this document alone, and then asks again.
// It hands each message to the interface of its own document only.
(function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.velto) return;
  const MAX = 1048576;
  // Made here, so that no page script can read it or choose it; native code keys everything the
  // document registers by it.
  const documentId = Array.from(crypto.getRandomValues(new Uint8Array(16)),
    (byte) => byte.toString(16).padStart(2, '0')).join('');
  // Which handler is this window's. A pop-up may see its opener's handler here too, and its
  // messages would pass for the opener's; native code tells each web view its own when asked
  // through the content scheme (the request names the web view that made it; page script can
  // neither change this world's fetch nor what it answers). Without an answer nothing is posted.
  const handler = fetch('kiln://localhost/.kiln/message-handler',
    { cache: 'no-store', credentials: 'omit' })
    .then((response) => response.ok ? response.text() : Promise.reject(new Error('no handler')))
    .then((suffix) => {
      const own = handlers['velto' + suffix];
      return own || Promise.reject(new Error('no handler'));
    });
  // Messages keep their order: each waits for the same answer.
  const post = (body) => {
    body.origin = self.origin;
    body.url = location.href;
    body.document = documentId;
    const text = JSON.stringify(body);
    return handler.then((own) => own.postMessage(text));
  };
  const answer = (id, body) => {
    body.id = id;
    window.dispatchEvent(new CustomEvent('velto:bridge-reply', { detail: JSON.stringify(body) }));
  };

  // The pending request. `generation` names the current one: a reply to an older one (replaced,
  // or outstanding when the document was hidden) delivers nothing.
  let shown = true;
  let asked = false;
  let waiting = false;
  let generation = 0;
  let callsSinceWait = 0;
  const wait = () => {
    if (waiting || !shown || !asked) return;
    waiting = true;
    callsSinceWait = 0;
    const mine = ++generation;
    post({ signal: 'wait' }).then((value) => {
      if (mine !== generation) return;
      waiting = false;
      let messages = null;
      try { messages = JSON.parse(value); } catch (_) {}
      if (Array.isArray(messages)) {
        for (const message of messages) {
          window.dispatchEvent(new CustomEvent('velto:bridge-push', { detail: JSON.stringify(message) }));
        }
      }
      wait();
    }, () => {
      // Native code knows nothing registered by this document (yet): ask again only if a call
      // went out after this request, which may have registered something.
      if (mine !== generation) return;
      waiting = false;
      if (callsSinceWait > 0) wait();
    });
  };

  // A document shown at the top of the window replaces every document the window showed before,
  // whether or not those said goodbye (a page swapped out of its process may not). A page of the
  // program's own (the content scheme) says so just before its first call, if it ever calls:
  // the window has said it for it as the page committed. At document start the message would
  // have the program's main thread build its script context while the page's files, which that
  // thread serves, wait (60 ms of the start page's way to its check, measured).
  const top = window === window.top;
  let announced = !top;
  const announce = () => {
    if (announced) return;
    announced = true;
    post({ signal: 'top' }).catch(() => {});
  };
  if (location.protocol !== 'kiln:') announce();

  // Hidden into the back-forward cache, or left for good: everything this document registered is
  // dropped natively. Brought back, its interface registers again and the relay asks again.
  window.addEventListener('pagehide', (event) => {
    if (!event.isTrusted) return;
    shown = false;
    waiting = false;
    ++generation;
    post({ signal: 'gone' }).catch(() => {});
  });
  window.addEventListener('pageshow', (event) => {
    if (!event.isTrusted || shown) return;
    shown = true;
    if (top) {
      announced = true;
      post({ signal: 'top' }).catch(() => {});
    }
    wait();
  });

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
    announce();
    post({ call: call }).then(
      (value) => answer(id, { ok: true, value: value }),
      (error) => answer(id, { ok: false, error: String(error && error.message !== undefined ? error.message : error) }));
    asked = true;
    ++callsSinceWait;
    wait();
  });
})();
