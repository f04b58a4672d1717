// The relay's side of delivery, run by node against a stand-in window and native handler: when it
// asks native code for its document's messages, what it hands to its own page, and that nothing
// reaches the page once the document is hidden; and that it posts only to the handler that native
// code names as its window's.
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

function load(options = {}) {
  const listeners = new Map();
  const posted = [];   // {body, handler, resolve, reject}
  const dispatched = [];  // {type, detail}
  const asked = [];  // the URLs the relay fetched
  const handler = (name) => ({ postMessage: (text) => new Promise((resolve, reject) => {
    posted.push({ body: JSON.parse(text), handler: name, resolve, reject });
  }) });
  const messageHandlers = {};
  for (const name of options.handlers || ['velto']) messageHandlers[name] = handler(name);
  // Native code's answer to the relay's question: the suffix of its window's handler, or none.
  const answer = options.answer === undefined ? '' : options.answer;
  const fetch = (url) => {
    asked.push(url);
    return Promise.resolve(answer === null
      ? { ok: false, text: () => Promise.resolve('') }
      : { ok: true, text: () => Promise.resolve(answer) });
  };
  const window = {
    addEventListener: (type, fn) => {
      if (!listeners.has(type)) listeners.set(type, []);
      listeners.get(type).push(fn);
    },
    dispatchEvent: (event) => { dispatched.push({ type: event.type, detail: event.detail }); return true; },
    webkit: { messageHandlers },
  };
  if (options.top) window.top = window;
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init && init.detail; }
  }
  const context = vm.createContext({
    window, CustomEvent, fetch, crypto: require('crypto').webcrypto,
    self: { origin: options.origin || 'https://app.test' },
    location: options.location || { href: 'https://app.test/page', protocol: 'https:' },
  });
  vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), context);
  const fire = (type, props) => {
    for (const fn of listeners.get(type) || []) fn(Object.assign({ type, isTrusted: true }, props));
  };
  const call = (id) => fire('velto:bridge-call', { detail: id + ':{"cmd":"plugin:event|listen"}' });
  const waits = () => posted.filter((p) => p.body.signal === 'wait');
  const pushes = () => dispatched.filter((d) => d.type === 'velto:bridge-push').map((d) => JSON.parse(d.detail));
  const replies = () => dispatched.filter((d) => d.type === 'velto:bridge-reply').map((d) => JSON.parse(d.detail));
  return { posted, asked, fire, call, waits, pushes, replies };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function main() {
  const r = load();
  assert.strictEqual(r.posted.length, 0, 'nothing is posted before the page calls');

  // The first call goes out, then the request for the document's messages.
  r.call(1);
  await settle();
  assert.deepStrictEqual(r.posted.map((p) => p.body.call ? 'call' : p.body.signal), ['call', 'wait']);
  assert.deepStrictEqual(r.asked, ['kiln://localhost/.kiln/message-handler']);
  const id = r.posted[0].body.document;
  assert.match(id, /^[0-9a-f]{32}$/);
  for (const p of r.posted) {
    assert.strictEqual(p.body.document, id);
    assert.strictEqual(p.body.origin, 'https://app.test');
    assert.strictEqual(p.body.url, 'https://app.test/page');
  }
  // Further calls while the request is pending ask nothing more.
  r.call(2);
  await settle();
  assert.strictEqual(r.waits().length, 1);

  // The answer is handed to this document's interface, in order, and the relay asks again.
  r.waits()[0].resolve(JSON.stringify([{ kind: 'event', n: 1 }, { kind: 'channel', id: 5 }]));
  await settle();
  assert.deepStrictEqual(r.pushes(), [{ kind: 'event', n: 1 }, { kind: 'channel', id: 5 }]);
  assert.strictEqual(r.waits().length, 2);

  // Refused (nothing registered natively) with no call after it: the relay stops asking ...
  r.waits()[1].reject(new Error('nothing is registered for this document'));
  await settle();
  assert.strictEqual(r.waits().length, 2);
  // ... until the next call; and a call made while the refused request was out asks again.
  r.call(3);
  await settle();
  assert.strictEqual(r.waits().length, 3);
  r.call(4);
  await settle();
  r.waits()[2].reject(new Error('nothing is registered for this document'));
  await settle();
  assert.strictEqual(r.waits().length, 4);

  // Hidden: the document says so, and an answer to the request it had out delivers nothing.
  r.fire('pagehide', { isTrusted: false, persisted: true });
  await settle();
  assert.ok(!r.posted.some((p) => p.body.signal === 'gone'), 'a page cannot fake leaving');
  r.fire('pagehide', { persisted: true });
  await settle();
  assert.strictEqual(r.posted[r.posted.length - 1].body.signal, 'gone');
  r.waits()[3].resolve(JSON.stringify([{ kind: 'event', n: 'while hidden' }]));
  await settle();
  assert.strictEqual(r.pushes().length, 2);
  assert.strictEqual(r.waits().length, 4, 'no request while hidden');

  // Shown again: the relay asks again, and what comes now is delivered.
  r.fire('pageshow', { persisted: true });
  await settle();
  assert.strictEqual(r.waits().length, 5);
  r.waits()[4].resolve(JSON.stringify([{ kind: 'event', n: 'after' }]));
  await settle();
  assert.deepStrictEqual(r.pushes().slice(2), [{ kind: 'event', n: 'after' }]);
  assert.strictEqual(r.waits().length, 6);

  // The relay at the top of the window says so when the document starts and when it comes back,
  // so that native code drops every other document of the window.
  const top = load({ top: true });
  await settle();
  assert.deepStrictEqual(top.posted.map((p) => p.body.signal), ['top']);
  top.fire('pagehide', { persisted: true });
  top.fire('pageshow', { persisted: true });
  await settle();
  assert.deepStrictEqual(top.posted.map((p) => p.body.signal), ['top', 'gone', 'top']);

  // A page of the program's own says it only before its first call (the window has said it).
  const own = load({ top: true, origin: 'kiln://localhost',
                     location: { href: 'kiln://localhost/index.html', protocol: 'kiln:' } });
  own.fire('DOMContentLoaded');
  own.fire('load');
  await settle();
  assert.strictEqual(own.posted.length, 0, 'nothing from a page that never calls');
  own.call(1);
  own.call(2);
  await settle();
  assert.deepStrictEqual(own.posted.map((p) => p.body.call ? 'call' : p.body.signal),
                         ['top', 'call', 'wait', 'call']);

  // A second document's relay has an id of its own.
  const other = load();
  other.call(1);
  await settle();
  assert.notStrictEqual(other.posted[0].body.document, id);

  // A pop-up sees its opener's handler as well as its own: it posts to its own alone, so that
  // native code knows its messages as the pop-up's.
  const popup = load({ top: true, handlers: ['velto', 'velto-popup-1'], answer: '-popup-1' });
  popup.call(1);
  await settle();
  assert.deepStrictEqual(popup.posted.map((p) => p.body.call ? 'call' : p.body.signal),
                         ['top', 'call', 'wait']);
  assert.deepStrictEqual([...new Set(popup.posted.map((p) => p.handler))], ['velto-popup-1']);

  // No answer, or an answer naming a handler that is not there: nothing is posted anywhere, and
  // the page's call is refused rather than left hanging.
  for (const options of [{ answer: null }, { answer: '-popup-9' }]) {
    const silent = load(Object.assign({ top: true, handlers: ['velto'] }, options));
    silent.call(1);
    await settle();
    assert.strictEqual(silent.posted.length, 0, JSON.stringify(options));
    assert.deepStrictEqual(silent.replies().map((r) => [r.id, r.ok]), [[1, false]]);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
