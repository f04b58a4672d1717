// Injected at document start into every frame, in the page world, before any page script. A
// page's notification hears `show` only once the desktop's notification service has taken it,
// and `error` when there is no service to take it. WebKit reports `show` as soon as the program
// has received the notification, before any service has answered, and cannot report `error` at
// all; so each notification carries a token of ours in its tag, its own `show` and `close` are
// held back, and the outcome is asked of the program (notification_outcome.js) by that token.
(function () {
  'use strict';
  const W = window;
  const Native = W.Notification;
  if (typeof Native !== 'function') return;
  const apply = Reflect.apply;
  const addListener = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const stopImmediately = Event.prototype.stopImmediatePropagation;
  const random = crypto.getRandomValues.bind(crypto);
  const parse = JSON.parse;
  const create = Object.create;
  const toString = String;
  const E = W.Event;
  const CE = W.CustomEvent;
  const Tokens = Map;
  const tokenPrefix = 'velto-notification:';

  // Outcomes asked for and not yet answered, by token.
  const asked = new Tokens();
  const states = new WeakMap();

  const fire = (notification, type) => apply(dispatch, notification, [new E(type)]);

  const settle = (state, outcome) => {
    state.settled = true;
    const n = state.notification;
    if (outcome === 'shown') {
      fire(n, 'show');
      if (state.closed) fire(n, 'close');
    } else if (outcome === 'failed') {
      // The program gives WebKit its notification back; the page hears only the error.
      state.swallowClose = true;
      fire(n, 'error');
    } else if (outcome === 'closed') {
      // Closed, or gave way, before any service showed it.
      if (state.closed) fire(n, 'close');
    } else {
      // The program knows nothing of it: what WebKit said stands.
      if (state.shown) fire(n, 'show');
      if (state.closed) fire(n, 'close');
    }
  };

  apply(addListener, W, ['velto:notification-outcome', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let answer = null;
    try { answer = parse(detail); } catch (_) { return; }
    if (!answer || typeof answer.token !== 'string') return;
    const state = asked.get(answer.token);
    if (!state) return;
    asked.delete(answer.token);
    settle(state, toString(answer.outcome));
  }]);

  const ask = (state) => {
    if (state.asking) return;
    state.asking = true;
    asked.set(state.token, state);
    apply(dispatch, W, [new CE('velto:notification-query', { detail: state.token })]);
  };

  const hold = (state) => (event) => {
    // isTrusted is the event's own and unforgeable: a page's own events pass.
    if (!event.isTrusted) return;
    if (event.type === 'close' && state.swallowClose) {
      apply(stopImmediately, event, []);
      return;
    }
    if (state.settled) return;
    apply(stopImmediately, event, []);
    if (event.type === 'show') state.shown = true;
    else state.closed = true;
    ask(state);
  };

  class Notification extends Native {
    constructor(title, options) {
      // Anything but a dictionary is the platform's to refuse.
      if (options !== undefined && options !== null && typeof options !== 'object' &&
          typeof options !== 'function') {
        super(title, options);
        return;
      }
      const given = options === undefined || options === null ? null : options;
      const pageTag = given && given.tag !== undefined ? toString(given.tag) : '';
      const token = Array.from(random(new Uint8Array(16)),
        (byte) => byte.toString(16).padStart(2, '0')).join('');
      // The page's other options are read from its own object, as the platform would.
      const mine = create(given, { tag: { value: tokenPrefix + token + ':' + pageTag } });
      super(title, mine);
      const state = { notification: this, token, pageTag, shown: false, closed: false,
        settled: false, asking: false, swallowClose: false };
      states.set(this, state);
      // Registered before any listener of the page can be, so it runs first.
      const holder = hold(state);
      apply(addListener, this, ['show', holder, true]);
      apply(addListener, this, ['close', holder, true]);
    }
    get tag() {
      const state = states.get(this);
      return state ? state.pageTag : super.tag;
    }
  }
  Object.defineProperty(W, 'Notification',
    { value: Notification, writable: true, configurable: true, enumerable: false });
})();
