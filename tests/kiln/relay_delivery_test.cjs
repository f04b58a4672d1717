// The relay's side of delivery, run by node against a stand-in window and native handler: when it
// asks native code for its document's messages, what it hands to its own page, and that nothing
// reaches the page once the document is hidden.
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

function load(options = {}) {
  const listeners = new Map();
  const posted = [];   // {body, resolve, reject}
  const dispatched = [];  // {type, detail}
  const window = {
    addEventListener: (type, fn) => {
      if (!listeners.has(type)) listeners.set(type, []);
      listeners.get(type).push(fn);
    },
    dispatchEvent: (event) => { dispatched.push({ type: event.type, detail: event.detail }); return true; },
    webkit: { messageHandlers: { velto: { postMessage: (text) => new Promise((resolve, reject) => {
      posted.push({ body: JSON.parse(text), resolve, reject });
    }) } } },
  };
  if (options.top) window.top = window;
  class CustomEvent {
    constructor(type, init) { this.type = type; this.detail = init && init.detail; }
  }
  const context = vm.createContext({
    window, CustomEvent, crypto: require('crypto').webcrypto,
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
  return { posted, fire, call, waits, pushes };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

async function main() {
  const r = load();
  assert.strictEqual(r.posted.length, 0, 'nothing is posted before the page calls');

  // The first call goes out, then the request for the document's messages.
  r.call(1);
  assert.deepStrictEqual(r.posted.map((p) => p.body.call ? 'call' : p.body.signal), ['call', 'wait']);
  const id = r.posted[0].body.document;
  assert.match(id, /^[0-9a-f]{32}$/);
  for (const p of r.posted) {
    assert.strictEqual(p.body.document, id);
    assert.strictEqual(p.body.origin, 'https://app.test');
    assert.strictEqual(p.body.url, 'https://app.test/page');
  }
  // Further calls while the request is pending ask nothing more.
  r.call(2);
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
  assert.strictEqual(r.waits().length, 3);
  r.call(4);
  r.waits()[2].reject(new Error('nothing is registered for this document'));
  await settle();
  assert.strictEqual(r.waits().length, 4);

  // Hidden: the document says so, and an answer to the request it had out delivers nothing.
  r.fire('pagehide', { isTrusted: false, persisted: true });
  assert.ok(!r.posted.some((p) => p.body.signal === 'gone'), 'a page cannot fake leaving');
  r.fire('pagehide', { persisted: true });
  assert.strictEqual(r.posted[r.posted.length - 1].body.signal, 'gone');
  r.waits()[3].resolve(JSON.stringify([{ kind: 'event', n: 'while hidden' }]));
  await settle();
  assert.strictEqual(r.pushes().length, 2);
  assert.strictEqual(r.waits().length, 4, 'no request while hidden');

  // Shown again: the relay asks again, and what comes now is delivered.
  r.fire('pageshow', { persisted: true });
  assert.strictEqual(r.waits().length, 5);
  r.waits()[4].resolve(JSON.stringify([{ kind: 'event', n: 'after' }]));
  await settle();
  assert.deepStrictEqual(r.pushes().slice(2), [{ kind: 'event', n: 'after' }]);
  assert.strictEqual(r.waits().length, 6);

  // The relay at the top of the window says so when the document starts and when it comes back,
  // so that native code drops every other document of the window.
  const top = load({ top: true });
  assert.deepStrictEqual(top.posted.map((p) => p.body.signal), ['top']);
  top.fire('pagehide', { persisted: true });
  top.fire('pageshow', { persisted: true });
  assert.deepStrictEqual(top.posted.map((p) => p.body.signal), ['top', 'gone', 'top']);

  // A page of the program's own says it only before its first call (the window has said it).
  const own = load({ top: true, origin: 'kiln://localhost',
                     location: { href: 'kiln://localhost/index.html', protocol: 'kiln:' } });
  own.fire('DOMContentLoaded');
  own.fire('load');
  assert.strictEqual(own.posted.length, 0, 'nothing from a page that never calls');
  own.call(1);
  own.call(2);
  assert.deepStrictEqual(own.posted.map((p) => p.body.call ? 'call' : p.body.signal),
                         ['top', 'call', 'wait', 'call']);

  // A second document's relay has an id of its own.
  const other = load();
  other.call(1);
  assert.notStrictEqual(other.posted[0].body.document, id);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
