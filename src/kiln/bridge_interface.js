// The page-world interface, injected at document start into every frame before any service
// script. Layout: one global object `__VELTO__`, a member per service, every granted command
// offered there. Everything travels as JSON text in DOM events to the relay of the same frame, so
// nothing here can reach the native side except through the relay, and what native code sends
// back reaches only the document that registered for it.
(function () {
  'use strict';
  if (window.__VELTO__) return;
  const W = window;
  const bind = (f) => Function.prototype.bind.call(f, W);
  const send = bind(EventTarget.prototype.dispatchEvent);
  const on = bind(EventTarget.prototype.addEventListener);
  const CE = W.CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map();
  const callbacks = new Map();
  const channels = new Map();
  // Listeners registered natively, by callback id: {event, eventId} of `event.listen`, or
  // {event, app: true} of `app.registerListener`. Native code forgets them when the document is
  // hidden into the back-forward cache; brought back, the document registers them again.
  const registrations = new Map();
  let nextCall = 1;
  let nextCallback = 1;

  on('velto:bridge-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let reply;
    try { reply = parse(event.detail); } catch (_) { return; }
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (!reply.ok) { waiter.reject(String(reply.error)); return; }
    let value;
    try { value = parse(reply.value); } catch (_) { waiter.reject('Malformed answer from the native side'); return; }
    waiter.resolve(value);
  });

  on('velto:bridge-push', (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = parse(event.detail); } catch (_) { return; }
    if (message.kind === 'event' && Array.isArray(message.handlers)) {
      for (const id of message.handlers) {
        const callback = callbacks.get(id);
        if (!callback) continue;
        try { callback({ event: message.event, id: id, payload: message.payload }); }
        catch (error) { console.error(error); }
      }
    } else if (message.kind === 'channel') {
      const channel = channels.get(message.id);
      if (channel) channel._drain();
    }
  });

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      let text;
      try { text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args }); }
      catch (error) { reject('Arguments of ' + cmd + ' are not JSON: ' + error.message); return; }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      send(new CE('velto:bridge-call', { detail: id + ':' + text }));
    });
  }

  function transformCallback(callback) {
    const id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  }

  // Messages a command sends back over time (download progress). The native side queues them and
  // rings; the channel then fetches the queue through its reply, in order.
  class Channel {
    constructor(onmessage) {
      this.id = nextCallback++;
      this.onmessage = onmessage || (() => {});
      this._busy = false;
      this._again = false;
      channels.set(this.id, this);
    }
    async _drain() {
      if (this._busy) { this._again = true; return; }
      this._busy = true;
      try {
        do {
          this._again = false;
          const messages = await invoke('plugin:__CHANNEL__|fetch', { channelId: this.id });
          for (const message of messages) {
            try { this.onmessage(message); } catch (error) { console.error(error); }
          }
        } while (this._again);
      } catch (error) {
        console.error(error);
      } finally {
        this._busy = false;
      }
    }
    close() { channels.delete(this.id); }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }

  class Resource {
    constructor(rid) { this.rid = rid; }
    async close() { return invoke('plugin:resources|close', { rid: this.rid }); }
  }

  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  // A function per command that passes its argument object through unchanged.
  const passThrough = (service, names) => {
    const out = {};
    for (const name of names) out[camel(name)] = (args) => invoke('plugin:' + service + '|' + name, args);
    return out;
  };

  // ---- event
  async function listen(event, handler) {
    const id = transformCallback(handler);
    let eventId;
    try { eventId = await invoke('plugin:event|listen', { event: event, handler: id }); }
    catch (error) { callbacks.delete(id); throw error; }
    const registration = { event, eventId };
    registrations.set(id, registration);
    return async () => {
      callbacks.delete(id);
      registrations.delete(id);
      await invoke('plugin:event|unlisten', { event: event, eventId: registration.eventId });
    };
  }
  async function once(event, handler) {
    let unlisten = null;
    let fired = false;
    unlisten = await listen(event, (e) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten().catch(() => {});
      handler(e);
    });
    return unlisten;
  }
  const targetOf = (target) => typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
  const event = {
    listen, once,
    emit: (name, payload) => invoke('plugin:event|emit', { event: name, payload: payload === undefined ? null : payload }),
    emitTo: (target, name, payload) => invoke('plugin:event|emit_to', { target: targetOf(target), event: name, payload: payload === undefined ? null : payload }),
  };

  // Back from the back-forward cache: nothing that happened while hidden is delivered, and from
  // now on the listeners receive again.
  on('pageshow', (e) => {
    if (!e.isTrusted || !e.persisted) return;
    for (const [id, registration] of registrations) {
      if (registration.app) {
        invoke('plugin:app|register_listener', { event: registration.event, handler: id })
          .catch((error) => console.error(error));
        continue;
      }
      invoke('plugin:event|listen', { event: registration.event, handler: id }).then((eventId) => {
        if (registrations.get(id) === registration) registration.eventId = eventId;
        else invoke('plugin:event|unlisten', { event: registration.event, eventId }).catch(() => {});
      }, (error) => console.error(error));
    }
  });

  // ---- app
  const app = {
    getVersion: () => invoke('plugin:app|version'),
    getKilnVersion: () => invoke('plugin:app|kiln_version'),
    getName: () => invoke('plugin:app|name'),
    getIdentifier: () => invoke('plugin:app|identifier'),
    getBundleType: () => invoke('plugin:app|bundle_type'),
    supportsMultipleWindows: () => invoke('plugin:app|supports_multiple_windows'),
    async registerListener(name, handler) {
      const id = transformCallback(handler);
      try { await invoke('plugin:app|register_listener', { event: name, handler: id }); }
      catch (error) { callbacks.delete(id); throw error; }
      registrations.set(id, { event: name, app: true });
      return async () => {
        callbacks.delete(id);
        registrations.delete(id);
        await invoke('plugin:app|remove_listener', { event: name, handler: id });
      };
    },
  };

  // ---- path
  const BaseDirectory = Object.freeze({
    Audio: 'audio', Cache: 'cache', Config: 'config', Data: 'data', LocalData: 'localData',
    Document: 'document', Download: 'download', Picture: 'picture', Public: 'public',
    Video: 'video', Resource: 'resource', Temp: 'temp', AppConfig: 'appConfig', AppData: 'appData',
    AppLocalData: 'appLocalData', AppCache: 'appCache', AppLog: 'appLog', Desktop: 'desktop',
    Executable: 'executable', Font: 'font', Home: 'home', Runtime: 'runtime', Template: 'template',
  });
  const resolveDirectory = (directory, path) =>
    invoke('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
  const path = {
    BaseDirectory, sep: '/', delimiter: ':',
    join: (...paths) => invoke('plugin:path|join', { paths }),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    basename: (p, ext) => invoke('plugin:path|basename', ext === undefined ? { path: p } : { path: p, ext }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
    resolveDirectory,
  };
  for (const key of Object.keys(BaseDirectory)) {
    path[key.charAt(0).toLowerCase() + key.slice(1) + 'Dir'] = () => resolveDirectory(BaseDirectory[key]);
  }
  path.tempDir = () => resolveDirectory('temp');

  // ---- dpi
  class LogicalSize { constructor(w, h) { this.type = 'Logical'; this.width = w; this.height = h; }
    toPhysical(f) { return new PhysicalSize(this.width * f, this.height * f); } }
  class PhysicalSize { constructor(w, h) { this.type = 'Physical'; this.width = w; this.height = h; }
    toLogical(f) { return new LogicalSize(this.width / f, this.height / f); } }
  class LogicalPosition { constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
    toPhysical(f) { return new PhysicalPosition(this.x * f, this.y * f); } }
  class PhysicalPosition { constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
    toLogical(f) { return new LogicalPosition(this.x / f, this.y / f); } }
  const dpi = { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition };

  // ---- window and web view: read-only queries on the caller's own window unless a label is given
  const windowQueries = ['activity_name', 'current_monitor', 'inner_position', 'inner_size',
    'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen',
    'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized', 'is_resizable',
    'is_visible', 'outer_position', 'outer_size', 'scale_factor', 'scene_identifier', 'theme',
    'title'];
  class Window {
    constructor(label) { this.label = label; }
    toggleMaximize() { return invoke('plugin:window|internal_toggle_maximize', this._args()); }
    _args() { return this.label === undefined ? {} : { label: this.label }; }
    listen(name, handler) { return listen(name, handler); }
    once(name, handler) { return once(name, handler); }
    emit(name, payload) { return event.emit(name, payload); }
    emitTo(target, name, payload) { return event.emitTo(target, name, payload); }
  }
  for (const name of windowQueries) {
    Window.prototype[camel(name)] = function () { return invoke('plugin:window|' + name, this._args()); };
  }
  const windowApi = {
    Window,
    getCurrentWindow: () => new Window(),
    getAllWindows: async () => (await invoke('plugin:window|get_all_windows')).map((label) => new Window(label)),
    availableMonitors: () => invoke('plugin:window|available_monitors'),
    primaryMonitor: () => invoke('plugin:window|primary_monitor'),
    currentMonitor: () => invoke('plugin:window|current_monitor'),
    monitorFromPoint: (x, y) => invoke('plugin:window|monitor_from_point', { x, y }),
    cursorPosition: () => invoke('plugin:window|cursor_position'),
  };
  class Webview {
    constructor(label) { this.label = label; }
    _args() { return this.label === undefined ? {} : { label: this.label }; }
    position() { return invoke('plugin:webview|webview_position', this._args()); }
    size() { return invoke('plugin:webview|webview_size', this._args()); }
    toggleDevtools() { return invoke('plugin:webview|internal_toggle_devtools', this._args()); }
  }
  const webview = {
    Webview,
    getCurrentWebview: () => new Webview(),
    getAllWebviews: async () => (await invoke('plugin:webview|get_all_webviews')).map((label) => new Webview(label)),
  };
  class WebviewWindow extends Window {
    position() { return invoke('plugin:webview|webview_position', this._args()); }
    size() { return invoke('plugin:webview|webview_size', this._args()); }
    toggleDevtools() { return invoke('plugin:webview|internal_toggle_devtools', this._args()); }
  }
  const webviewWindow = { WebviewWindow, getCurrentWebviewWindow: () => new WebviewWindow() };

  // ---- image, menu, tray: every command offered; the arguments pass through unchanged
  const image = passThrough('image', ['new', 'from_bytes', 'from_path', 'rgba', 'size']);
  // Typed arrays, ArrayBuffers and Blobs travel as {base64}: a third of the JSON text that an
  // array of numbers takes, so the call limit holds three times the bytes. Plain arrays pass as
  // they are.
  const BlobType = W.Blob;
  const toBase64 = bind(W.btoa);
  const fromCharCode = String.fromCharCode;
  const isView = ArrayBuffer.isView;
  const ArrayBufferType = W.ArrayBuffer;
  const Bytes = W.Uint8Array;
  const base64Of = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { base64: toBase64(text) };
  };
  const encodeBytes = async (value) => {
    if (typeof BlobType === 'function' && value instanceof BlobType) value = await value.arrayBuffer();
    if (value instanceof ArrayBufferType) return base64Of(new Bytes(value));
    if (isView(value)) return base64Of(new Bytes(value.buffer, value.byteOffset, value.byteLength));
    return value;
  };
  const withBytes = async (args, key) => {
    if (args === null || typeof args !== 'object' || !(key in args)) return args;
    const encoded = await encodeBytes(args[key]);
    return encoded === args[key] ? args : { ...args, [key]: encoded };
  };
  image.new = async (args) => invoke('plugin:image|new', await withBytes(args, 'rgba'));
  image.fromBytes = async (args) => invoke('plugin:image|from_bytes', await withBytes(args, 'bytes'));
  const menu = passThrough('menu', ['append', 'create_default', 'get', 'insert', 'is_checked',
    'is_enabled', 'items', 'new', 'popup', 'prepend', 'remove', 'remove_at', 'set_accelerator',
    'set_as_app_menu', 'set_as_help_menu_for_nsapp', 'set_as_window_menu',
    'set_as_windows_menu_for_nsapp', 'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text']);
  const tray = passThrough('tray', ['get_by_id', 'new', 'remove_by_id', 'set_icon',
    'set_icon_as_template', 'set_icon_with_as_template', 'set_menu', 'set_show_menu_on_left_click',
    'set_temp_dir_path', 'set_title', 'set_tooltip', 'set_visible']);

  const core = { invoke, transformCallback, Channel, Resource, isKiln: true,
    close: (rid) => invoke('plugin:resources|close', { rid }),
    // Asked natively, for this frame: its access check and whether the command is served.
    isAvailable: (cmd) => invoke('plugin:__BRIDGE__|is_available', { command: String(cmd) }) };

  // The service scripts add their members with defineService; each member, once set, stays.
  // `version` is the interface's own: raised whenever a member, an argument, an answer or an
  // error text changes or is added, so a page can tell what it may rely on before calling.
  const api = {};
  Object.defineProperty(api, 'version', { value: 1, enumerable: true });
  const defineService = (name, value) =>
    Object.defineProperty(api, name, { value: Object.freeze(value), enumerable: true });
  const services = { app, core, dpi, event, image, menu, path, tray, webview, webviewWindow, window: windowApi };
  Object.defineProperty(core, 'defineService', { value: defineService });
  for (const name of Object.keys(services)) defineService(name, services[name]);
  Object.defineProperty(W, '__VELTO__', { value: api, writable: false, configurable: false, enumerable: false });
})();
