// The updater service's page script: the `updater` member of `__VELTO__`. Download progress
// arrives through a channel of the core interface.
(function () {
  'use strict';
  const api = window.__VELTO__;
  if (!api) return;
  const { invoke, Channel, Resource } = api.core;
  const headersOf = (options) => options && options.headers !== undefined
    ? Array.from(options.headers instanceof Headers ? options.headers.entries()
        : (Array.isArray(options.headers) ? options.headers : Object.entries(options.headers)))
    : undefined;
  const withOptions = (args, options) => {
    if (!options) return args;
    const headers = headersOf(options);
    if (headers !== undefined) args.headers = headers;
    if (options.timeout !== undefined) args.timeout = options.timeout;
    return args;
  };
  class Update extends Resource {
    constructor(metadata) {
      super(metadata.rid);
      this.available = true;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
      this.downloadedBytes = null;
    }
    async download(onEvent, options) {
      const channel = new Channel(onEvent);
      try {
        const rid = await invoke('plugin:updater|download', withOptions({ rid: this.rid, onEvent: channel }, options));
        this.downloadedBytes = new Resource(rid);
      } finally { channel.close(); }
    }
    async install() {
      if (!this.downloadedBytes) throw 'Update.install called before Update.download';
      await invoke('plugin:updater|install', { updateRid: this.rid, bytesRid: this.downloadedBytes.rid });
      this.downloadedBytes = null;
    }
    async downloadAndInstall(onEvent, options) {
      const channel = new Channel(onEvent);
      try {
        await invoke('plugin:updater|download_and_install', withOptions({ rid: this.rid, onEvent: channel }, options));
      } finally { channel.close(); }
    }
    async close() {
      if (this.downloadedBytes) await this.downloadedBytes.close().catch(() => {});
      await super.close();
    }
  }
  api.core.defineService('updater', {
    Update,
    // 'idle', 'downloading', or 'installed': installed and waiting for the program to restart.
    async state() {
      return invoke('plugin:updater|state');
    },
    async check(options) {
      const args = withOptions({}, options);
      if (options) {
        for (const key of ['proxy', 'target', 'allowDowngrades']) {
          if (options[key] !== undefined) args[key] = options[key];
        }
      }
      const metadata = await invoke('plugin:updater|check', args);
      return metadata ? new Update(metadata) : null;
    },
  });
})();
