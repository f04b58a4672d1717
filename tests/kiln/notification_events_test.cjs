// The page-world side of notifications (notification_events.js), run by node against a stand-in
// platform Notification: WebKit's own `show` and `close` are held back until the program has said
// what became of the notification, and the page hears that instead (`show`, `error`, `close`).
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

function load() {
  const created = [];
  class PlatformNotification extends EventTarget {
    constructor(title, options) {
      super();
      this.platformTitle = String(title);
      // A dictionary is read through its prototype chain, as WebIDL reads it.
      this.platformTag = options && options.tag !== undefined ? String(options.tag) : '';
      this.platformBody = options && options.body !== undefined ? String(options.body) : '';
      created.push(this);
    }
    get tag() { return this.platformTag; }
    static get permission() { return 'granted'; }
  }
  for (const type of ['show', 'error', 'close', 'click']) {
    Object.defineProperty(PlatformNotification.prototype, 'on' + type, {
      get() { return this['_on' + type] || null; },
      set(fn) {
        if (this['_on' + type]) this.removeEventListener(type, this['_on' + type]);
        this['_on' + type] = fn;
        this.addEventListener(type, fn);
      },
    });
  }
  const window = new EventTarget();
  window.Notification = PlatformNotification;
  window.Event = Event;
  window.CustomEvent = CustomEvent;
  const queries = [];
  window.addEventListener('velto:notification-query', (event) => queries.push(event.detail));
  const context = vm.createContext({ window, EventTarget, Event, CustomEvent,
    crypto: require('crypto').webcrypto });
  vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), context);

  // What WebKit does to a notification: its events are trusted.
  const platform = (notification, type) => {
    const event = new Event(type);
    Object.defineProperty(event, 'isTrusted', { value: true });
    notification.dispatchEvent(event);
  };
  const answer = (token, outcome) => window.dispatchEvent(new CustomEvent(
    'velto:notification-outcome', { detail: JSON.stringify({ token, outcome }) }));
  // A notification as a page makes it, with every event it hears recorded.
  const make = (options) => {
    const n = new window.Notification('Title', options);
    const heard = [];
    for (const type of ['show', 'error', 'close']) n['on' + type] = () => heard.push(type);
    return { n, heard, platform: created[created.length - 1] };
  };
  const tokenOf = (made) => /^velto-notification:([0-9a-f]{32}):/.exec(made.platform.platformTag)[1];
  return { window, queries, platform, answer, make, tokenOf };
}

function main() {
  {
    // Shown: `show` only once the program says so, then the service's `close`.
    const r = load();
    const made = r.make({ tag: 'mine', body: 'every event' });
    assert.ok(made.n instanceof r.window.Notification);
    assert.strictEqual(made.n.tag, 'mine', 'the page reads its own tag');
    assert.match(made.platform.platformTag, /^velto-notification:[0-9a-f]{32}:mine$/);
    assert.strictEqual(made.platform.platformBody, 'every event', 'other options read through');
    assert.strictEqual(r.queries.length, 0, 'nothing is asked before WebKit reports it');
    r.platform(made.n, 'show');
    assert.deepStrictEqual(made.heard, [], "WebKit's own show is held back");
    assert.deepStrictEqual(r.queries, [r.tokenOf(made)]);
    r.answer(r.tokenOf(made), 'shown');
    assert.deepStrictEqual(made.heard, ['show']);
    r.platform(made.n, 'close');
    assert.deepStrictEqual(made.heard, ['show', 'close']);
    r.answer(r.tokenOf(made), 'shown');
    assert.deepStrictEqual(made.heard, ['show', 'close'], 'an answer counts once');
  }
  const table = [
    // [name, what WebKit reports before the answer, the answer, what WebKit reports after,
    //  what the page hears]
    ['no service', ['show'], 'failed', ['close'], ['error']],
    ['no service, WebKit closed it first', ['show', 'close'], 'failed', [], ['error']],
    ['gave way before it was sent', ['show', 'close'], 'closed', [], ['close']],
    ['gave way, its close still to come', ['show'], 'closed', ['close'], ['close']],
    ['the program knows nothing of it', ['show', 'close'], 'unknown', [], ['show', 'close']],
    ['closed before the service answered, then shown', ['show', 'close'], 'shown', [],
      ['show', 'close']],
  ];
  for (const [name, before, outcome, after, heard] of table) {
    const r = load();
    const made = r.make({});
    for (const type of before) r.platform(made.n, type);
    assert.strictEqual(r.queries.length, 1, name + ': asked once');
    r.answer(r.tokenOf(made), outcome);
    for (const type of after) r.platform(made.n, type);
    assert.deepStrictEqual(made.heard, heard, name);
  }
  {
    // Listeners the page adds later, capturing or not, are held back too; the page's own events
    // pass; another notification's answer changes nothing here.
    const r = load();
    const made = r.make(undefined);
    assert.strictEqual(made.n.tag, '');
    const later = [];
    made.n.addEventListener('show', () => later.push('capturing'), true);
    made.n.addEventListener('show', () => later.push('bubbling'));
    made.n.dispatchEvent(new Event('show'));
    assert.deepStrictEqual(later, ['capturing', 'bubbling']);
    later.length = 0;
    r.platform(made.n, 'show');
    r.answer('0'.repeat(32), 'shown');
    assert.deepStrictEqual(later, []);
    r.answer(r.tokenOf(made), 'shown');
    assert.deepStrictEqual(later, ['capturing', 'bubbling']);
  }
  {
    // An error the platform reports itself (no permission) reaches the page as it is.
    const r = load();
    const made = r.make({});
    r.platform(made.n, 'error');
    assert.deepStrictEqual(made.heard, ['error']);
    assert.strictEqual(r.queries.length, 0);
  }
  {
    // Without a platform Notification the script does nothing.
    const window = new EventTarget();
    const context = vm.createContext({ window, EventTarget, Event, CustomEvent });
    vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), context);
    assert.strictEqual(window.Notification, undefined);
  }
  console.log('notification events: ok');
}

main();
