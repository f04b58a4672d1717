// Type declarations for Velto Desktop's script interface, `window.__VELTO__`, interface version 1.
// docs/script-interface.md is the reference; this file says the same in TypeScript. Include it in
// a project (tsconfig "files", or `/// <reference path="velto-desktop.d.ts" />`) and write
//
//   const velto = window.__VELTO__;   // undefined in an ordinary browser
//   if (velto && velto.version >= 1 && await velto.core.isAvailable('plugin:dialog|message')) ...
//
// Promises reject with a string: the error's exact text. The texts a call can give are named
// below as types (ErrorText and the services' own); TypeScript cannot type a rejection, so test a
// caught value with `typeof text === 'string'` and compare it with these.

declare namespace VeltoDesktop {
    /** The value of `__VELTO__.version` this file describes. */
    type InterfaceVersion = 1;

    // ---- error texts -----------------------------------------------------------------------

    /** The calling frame may not call the command. */
    type NotAllowedError = `Command plugin:${string}|${string} not allowed by ACL`;
    /** The name does not start with "plugin:", or nothing in this build serves it. */
    type NotFoundError = `Command ${string} not found`;
    /** A missing or mistyped argument. */
    type InvalidArgsError = `invalid args \`${string}\` for command \`${string}\`: ${string}`;
    /** The reasons of InvalidArgsError that every command shares. */
    type InvalidArgsReason =
        | `missing required key ${string}`
        | 'expected a string'
        | 'expected a boolean'
        | 'expected a number'
        | 'expected an array of strings'
        | 'expected a non-negative integer';
    /** The arguments could not be turned into JSON; nothing was sent. */
    type NotJsonError = `Arguments of ${string} are not JSON: ${string}`;
    /** The call's JSON text is larger than 1 MiB. */
    type TooLargeError = `Command message too large: ${string}`;
    /** The call is not {cmd, args}. */
    type InvalidMessageError = `Invalid command message: ${string}`;
    /** A handler tripped over an argument of the wrong shape. */
    type HandlerFailedError = `command ${string} failed: ${string}`;
    /** A resource id this page does not hold. */
    type InvalidResourceError = `resource id ${number} is invalid`;
    type EndedError = 'the application has ended';
    type MalformedAnswerError = 'Malformed answer from the native side';
    /** Any call can give these. */
    type ErrorText =
        | NotAllowedError
        | NotFoundError
        | InvalidArgsError
        | NotJsonError
        | TooLargeError
        | InvalidMessageError
        | HandlerFailedError
        | InvalidResourceError
        | EndedError
        | MalformedAnswerError;

    type UnknownFolderError = `The folder \`${string}\` is not known on this system`;
    type DirectoryPathError =
        'invalid args `path` for command `resolve_directory`: the path must be relative and must not contain `..`';
    type NotSupportedError = `\`${string}\` is not supported on this platform`;
    type CursorUnknownError = 'the cursor position is not available on this display server';
    type WindowNotFoundError = `window not found: ${string}`;
    type DevtoolsError = 'the developer tools are not enabled for this window';
    type OpenUrlError =
        | `Not allowed to open url ${string}`
        | 'Opening a URL with a chosen application is not supported';
    type RevealError = `Path must be absolute: ${string}` | `Path does not exist: ${string}`;
    type UpdaterError =
        | 'Failed to determine updater package extract path.'
        | 'Update.install called before Update.download'
        | 'Updater does not have any endpoints set.'
        | 'The configured updater endpoint must use a secure protocol like `https`.'
        | 'invalid HTTP header name'
        | 'failed to parse header value'
        | 'Command plugin:updater|check not found';
    type ImageError = `image is too large for the images this page holds: ${string}`;
    type BytesError = `invalid args \`${string}\` for command \`${string}\`: expected base64 text`;
    type TrayError = 'no system tray is available: no StatusNotifierWatcher is running on the session bus';
    type AvailabilityError = 'invalid args `command` for command `is_available`: expected a string';

    // ---- shared shapes ---------------------------------------------------------------------

    /** A command name: "plugin:" + service + "|" + command. */
    type CommandName = `plugin:${string}|${string}`;
    /** A resource id held by the client for this page (image, menu, tray icon, update). */
    type Rid = number;
    /** Bytes a call takes: typed arrays, ArrayBuffers and Blobs travel as base64 text. */
    type Bytes = number[] | ArrayBufferView | ArrayBuffer | Blob | { base64: string };
    /** Bytes a call answers. */
    type ByteArray = number[];
    type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
    interface Size { width: number; height: number; }
    interface Position { x: number; y: number; }
    interface Monitor {
        name: string | null;
        size: Size;
        position: Position;
        workArea: { position: Position; size: Size };
        scaleFactor: number;
    }

    // ---- core ------------------------------------------------------------------------------

    /** Messages a command sends over time. T is any until the parameter is annotated. */
    class Channel<T = any> {
        constructor(onmessage?: (message: T) => void);
        readonly id: number;
        onmessage: (message: T) => void;
        close(): void;
        toJSON(): `__CHANNEL__:${number}`;
    }
    class Resource {
        constructor(rid: Rid);
        readonly rid: Rid;
        close(): Promise<null>;
    }
    interface Core {
        invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
        /** Whether a call of `cmd` from this frame would be served: granted here and handled. */
        isAvailable(cmd: string): Promise<boolean>;
        close(rid: Rid): Promise<null>;
        transformCallback(callback: (event: unknown) => void): number;
        Channel: typeof Channel;
        Resource: typeof Resource;
        readonly isKiln: true;
        defineService(name: string, value: object): void;
    }

    // ---- app and event ---------------------------------------------------------------------

    interface Event<T = unknown> { event: string; id: number; payload: T; }
    type EventCallback<T = unknown> = (event: Event<T>) => void;
    type UnlistenFn = () => Promise<void>;
    type EventTarget =
        | string
        | { kind: 'Any' }
        | { kind: 'AnyLabel' | 'Window' | 'Webview' | 'WebviewWindow'; label: string };

    interface App {
        getVersion(): Promise<string>;
        getKilnVersion(): Promise<string>;
        getName(): Promise<string>;
        getIdentifier(): Promise<string>;
        /** null in every build. */
        getBundleType(): Promise<null>;
        supportsMultipleWindows(): Promise<true>;
        registerListener<T = unknown>(name: string, handler: EventCallback<T>): Promise<UnlistenFn>;
    }
    interface Events {
        listen<T = unknown>(name: string, handler: EventCallback<T>): Promise<UnlistenFn>;
        once<T = unknown>(name: string, handler: EventCallback<T>): Promise<UnlistenFn>;
        emit(name: string, payload?: unknown): Promise<null>;
        emitTo(target: EventTarget, name: string, payload?: unknown): Promise<null>;
    }

    // ---- path ------------------------------------------------------------------------------

    interface BaseDirectories {
        readonly Audio: 'audio'; readonly Cache: 'cache'; readonly Config: 'config';
        readonly Data: 'data'; readonly LocalData: 'localData'; readonly Document: 'document';
        readonly Download: 'download'; readonly Picture: 'picture'; readonly Public: 'public';
        readonly Video: 'video'; readonly Resource: 'resource'; readonly Temp: 'temp';
        readonly AppConfig: 'appConfig'; readonly AppData: 'appData';
        readonly AppLocalData: 'appLocalData'; readonly AppCache: 'appCache';
        readonly AppLog: 'appLog'; readonly Desktop: 'desktop'; readonly Executable: 'executable';
        readonly Font: 'font'; readonly Home: 'home'; readonly Runtime: 'runtime';
        readonly Template: 'template';
    }
    type BaseDirectory = BaseDirectories[keyof BaseDirectories];
    /** Rejections: UnknownFolderError, DirectoryPathError. */
    interface Path {
        readonly BaseDirectory: BaseDirectories;
        readonly sep: '/';
        readonly delimiter: ':';
        join(...paths: string[]): Promise<string>;
        resolve(...paths: string[]): Promise<string>;
        normalize(path: string): Promise<string>;
        dirname(path: string): Promise<string>;
        basename(path: string, ext?: string): Promise<string>;
        extname(path: string): Promise<string>;
        isAbsolute(path: string): Promise<boolean>;
        resolveDirectory(directory: BaseDirectory, path?: string): Promise<string>;
        homeDir(): Promise<string>; dataDir(): Promise<string>; localDataDir(): Promise<string>;
        configDir(): Promise<string>; cacheDir(): Promise<string>; appDataDir(): Promise<string>;
        appLocalDataDir(): Promise<string>; appConfigDir(): Promise<string>;
        appCacheDir(): Promise<string>; appLogDir(): Promise<string>;
        documentDir(): Promise<string>; downloadDir(): Promise<string>;
        desktopDir(): Promise<string>; pictureDir(): Promise<string>; videoDir(): Promise<string>;
        audioDir(): Promise<string>; publicDir(): Promise<string>; templateDir(): Promise<string>;
        fontDir(): Promise<string>; executableDir(): Promise<string>; runtimeDir(): Promise<string>;
        tempDir(): Promise<string>; resourceDir(): Promise<string>;
    }

    // ---- window, webview, dpi --------------------------------------------------------------

    class Window {
        /** Another label than the caller's is rejected with WindowNotFoundError. */
        constructor(label?: string);
        readonly label: string | undefined;
        title(): Promise<string>;
        /** The page's viewport. */
        innerSize(): Promise<Size>;
        outerSize(): Promise<Size>;
        innerPosition(): Promise<Position>;
        outerPosition(): Promise<Position>;
        isAlwaysOnTop(): Promise<boolean>; isClosable(): Promise<boolean>;
        isDecorated(): Promise<boolean>; isEnabled(): Promise<boolean>;
        isFocused(): Promise<boolean>; isFullscreen(): Promise<boolean>;
        isMaximizable(): Promise<boolean>; isMaximized(): Promise<boolean>;
        isMinimizable(): Promise<boolean>; isMinimized(): Promise<boolean>;
        isResizable(): Promise<boolean>; isVisible(): Promise<boolean>;
        scaleFactor(): Promise<number>;
        theme(): Promise<'light' | 'dark'>;
        currentMonitor(): Promise<Monitor | null>;
        toggleMaximize(): Promise<null>;
        /** Rejected: NotSupportedError. */
        activityName(): Promise<never>;
        /** Rejected: NotSupportedError. */
        sceneIdentifier(): Promise<never>;
        listen<T = unknown>(name: string, handler: EventCallback<T>): Promise<UnlistenFn>;
        once<T = unknown>(name: string, handler: EventCallback<T>): Promise<UnlistenFn>;
        emit(name: string, payload?: unknown): Promise<null>;
        emitTo(target: EventTarget, name: string, payload?: unknown): Promise<null>;
    }
    class Webview {
        constructor(label?: string);
        readonly label: string | undefined;
        position(): Promise<Position>;
        size(): Promise<Size>;
        /** Rejected: DevtoolsError. */
        toggleDevtools(): Promise<null>;
    }
    class WebviewWindow extends Window {
        position(): Promise<Position>;
        size(): Promise<Size>;
        toggleDevtools(): Promise<null>;
    }
    interface Windows {
        Window: typeof Window;
        /** At once, not a promise. */
        getCurrentWindow(): Window;
        getAllWindows(): Promise<Window[]>;
        availableMonitors(): Promise<Monitor[]>;
        primaryMonitor(): Promise<Monitor | null>;
        currentMonitor(): Promise<Monitor | null>;
        monitorFromPoint(x: number, y: number): Promise<Monitor | null>;
        /** Rejected where not told: CursorUnknownError. */
        cursorPosition(): Promise<Position>;
    }
    interface Webviews {
        Webview: typeof Webview;
        /** At once, not a promise. */
        getCurrentWebview(): Webview;
        getAllWebviews(): Promise<Webview[]>;
    }
    interface WebviewWindows {
        WebviewWindow: typeof WebviewWindow;
        /** At once, not a promise. */
        getCurrentWebviewWindow(): WebviewWindow;
    }
    class LogicalSize {
        constructor(width: number, height: number);
        readonly type: 'Logical'; width: number; height: number;
        toPhysical(factor: number): PhysicalSize;
    }
    class PhysicalSize {
        constructor(width: number, height: number);
        readonly type: 'Physical'; width: number; height: number;
        toLogical(factor: number): LogicalSize;
    }
    class LogicalPosition {
        constructor(x: number, y: number);
        readonly type: 'Logical'; x: number; y: number;
        toPhysical(factor: number): PhysicalPosition;
    }
    class PhysicalPosition {
        constructor(x: number, y: number);
        readonly type: 'Physical'; x: number; y: number;
        toLogical(factor: number): LogicalPosition;
    }
    interface Dpi {
        LogicalSize: typeof LogicalSize; PhysicalSize: typeof PhysicalSize;
        LogicalPosition: typeof LogicalPosition; PhysicalPosition: typeof PhysicalPosition;
    }

    // ---- dialog ----------------------------------------------------------------------------

    type DialogKind = 'info' | 'warning' | 'error';
    interface MessageOptions {
        title?: string; kind?: DialogKind; okLabel?: string;
        buttons?: 'Ok' | 'OkCancel' | 'YesNo';
    }
    interface ConfirmOptions { title?: string; kind?: DialogKind; okLabel?: string; cancelLabel?: string; }
    interface DialogFilter { name: string; extensions: string[]; }
    interface SaveOptions {
        title?: string; defaultPath?: string; filters?: DialogFilter[];
        canCreateDirectories?: boolean;
    }
    interface OpenOptions extends SaveOptions { multiple?: boolean; directory?: boolean; }
    /** A path the user picks names a file; no command reads or writes it. */
    interface Dialog {
        message(text: string, options?: MessageOptions | string): Promise<boolean>;
        ask(text: string, options?: ConfirmOptions | string): Promise<boolean>;
        confirm(text: string, options?: ConfirmOptions | string): Promise<boolean>;
        open(options?: OpenOptions): Promise<string | string[] | null>;
        save(options?: SaveOptions): Promise<string | null>;
    }

    // ---- opener, deep links ----------------------------------------------------------------

    /** Rejections: OpenUrlError, RevealError. */
    interface Opener {
        openUrl(url: string, openWith?: string): Promise<null>;
        revealItemInDir(path: string): Promise<null>;
    }
    interface DeepLink {
        /** The URLs of the latest hand-over (the launch's until another arrives), or null. */
        getCurrent(): Promise<string[] | null>;
        onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn>;
    }

    // ---- updater ---------------------------------------------------------------------------

    interface RequestOptions {
        headers?: Record<string, string> | Headers | [string, string][];
        /** Milliseconds. */
        timeout?: number;
    }
    interface CheckOptions extends RequestOptions {
        proxy?: string; target?: string; allowDowngrades?: boolean;
    }
    type DownloadEvent =
        | { event: 'Started'; data: { contentLength: number | null } }
        | { event: 'Progress'; data: { chunkLength: number } }
        | { event: 'Finished' };
    /** Rejections: UpdaterError and the sentences of the network, manifest and signature. */
    class Update extends Resource {
        readonly available: true;
        readonly currentVersion: string;
        readonly version: string;
        readonly date: string | undefined;
        readonly body: string | undefined;
        readonly rawJson: Record<string, unknown>;
        downloadedBytes: Resource | null;
        download(onEvent?: (event: DownloadEvent) => void, options?: RequestOptions): Promise<void>;
        install(): Promise<void>;
        downloadAndInstall(onEvent?: (event: DownloadEvent) => void, options?: RequestOptions): Promise<void>;
        close(): Promise<null>;
    }
    /** 'installed': the new version is on disk and waits for the client to restart. */
    type UpdaterState = 'idle' | 'downloading' | 'installed';
    interface Updater {
        Update: typeof Update;
        check(options?: CheckOptions): Promise<Update | null>;
        /** Always answers, also where the other calls reject. */
        state(): Promise<UpdaterState>;
    }

    // ---- image -----------------------------------------------------------------------------

    /** Rejections: ImageError and sentences on formats, sizes and files. */
    interface Image {
        'new'(args: { rgba: Bytes; width: number; height: number }): Promise<Rid>;
        fromBytes(args: { bytes: Bytes }): Promise<Rid>;
        fromPath(args: { path: string }): Promise<Rid>;
        size(args: { rid: Rid }): Promise<Size>;
        rgba(args: { rid: Rid }): Promise<ByteArray>;
    }

    // ---- menu ------------------------------------------------------------------------------

    type MenuKind = 'Menu' | 'Submenu' | 'MenuItem' | 'Check' | 'Icon' | 'Predefined';
    type PredefinedItem =
        | 'Separator' | 'Copy' | 'Cut' | 'Paste' | 'SelectAll' | 'Undo' | 'Redo' | 'Minimize'
        | 'Maximize' | 'Fullscreen' | 'CloseWindow' | 'Quit' | 'About' | 'Hide';
    type ItemRef = [Rid, MenuKind];
    /** The options of an item; which apply depends on the kind (see the reference). */
    interface MenuItemOptions {
        id?: string;
        text?: string;
        enabled?: boolean;
        /** "CmdOrCtrl+Shift+U": CmdOrCtrl, Ctrl, Shift, Alt, Super and one key; on the application menu it wins over the client's key it collides with, except Ctrl+Q and Ctrl+W. */
        accelerator?: string | null;
        checked?: boolean;
        icon?: Rid | null;
        item?: PredefinedItem;
        items?: (ItemRef | MenuItemOptions)[];
    }
    interface Menu {
        'new'(args: { kind: MenuKind; options?: MenuItemOptions; handler?: Channel<string> }): Promise<[Rid, string]>;
        append(args: { rid: Rid; items: (ItemRef | MenuItemOptions)[] }): Promise<null>;
        prepend(args: { rid: Rid; items: (ItemRef | MenuItemOptions)[] }): Promise<null>;
        insert(args: { rid: Rid; items: (ItemRef | MenuItemOptions)[]; position: number }): Promise<null>;
        remove(args: { rid: Rid; item: ItemRef }): Promise<null>;
        removeAt(args: { rid: Rid; position: number }): Promise<ItemRef | null>;
        items(args: { rid: Rid }): Promise<ItemRef[]>;
        get(args: { rid: Rid; id: string }): Promise<ItemRef | null>;
        text(args: { rid: Rid }): Promise<string>;
        setText(args: { rid: Rid; text: string }): Promise<null>;
        isEnabled(args: { rid: Rid }): Promise<boolean>;
        setEnabled(args: { rid: Rid; enabled: boolean }): Promise<null>;
        isChecked(args: { rid: Rid }): Promise<boolean>;
        setChecked(args: { rid: Rid; checked: boolean }): Promise<null>;
        setAccelerator(args: { rid: Rid; accelerator: string | null }): Promise<null>;
        setIcon(args: { rid: Rid; icon: Rid | null }): Promise<null>;
        createDefault(args?: Record<string, never>): Promise<[Rid, string]>;
        setAsAppMenu(args: { rid: Rid }): Promise<ItemRef | null>;
        setAsWindowMenu(args: { rid: Rid; window?: string }): Promise<ItemRef | null>;
        popup(args: { rid: Rid; at?: Position; window?: string }): Promise<null>;
        /** Rejected: NotSupportedError. */
        setAsHelpMenuForNsapp(args: { rid: Rid }): Promise<never>;
        /** Rejected: NotSupportedError. */
        setAsWindowsMenuForNsapp(args: { rid: Rid }): Promise<never>;
    }

    // ---- tray ------------------------------------------------------------------------------

    type TrayIconEvent =
        | { type: 'Click'; id: string; position: Position; button: 'Left' | 'Middle'; buttonState: 'Up' }
        | { type: 'DoubleClick'; id: string; position: Position; button: 'Left' };
    interface TrayIconOptions {
        id?: string;
        icon?: Rid;
        menu?: Rid | ItemRef;
        tooltip?: string;
        title?: string;
        menuOnLeftClick?: boolean;
        showMenuOnLeftClick?: boolean;
        visible?: boolean;
        iconAsTemplate?: boolean;
        tempDirPath?: string;
        /** Default true: a primary click brings the page's window forward. */
        showWindowOnClick?: boolean;
    }
    /** Rejections: TrayError. */
    interface Tray {
        'new'(args: { options?: TrayIconOptions; handler?: Channel<TrayIconEvent> }): Promise<[Rid, string]>;
        getById(args: { id: string }): Promise<Rid | null>;
        removeById(args: { id: string }): Promise<null>;
        setIcon(args: { rid: Rid; icon: Rid | null }): Promise<null>;
        setIconAsTemplate(args: { rid: Rid; asTemplate: boolean }): Promise<null>;
        setIconWithAsTemplate(args: { rid: Rid; icon: Rid | null; asTemplate: boolean }): Promise<null>;
        setMenu(args: { rid: Rid; menu: Rid | ItemRef | null }): Promise<null>;
        setShowMenuOnLeftClick(args: { rid: Rid; onLeft: boolean }): Promise<null>;
        setTempDirPath(args: { rid: Rid; path: string | null }): Promise<null>;
        /** At most 4096 bytes. */
        setTitle(args: { rid: Rid; title: string | null }): Promise<null>;
        /** At most 4096 bytes. */
        setTooltip(args: { rid: Rid; tooltip: string | null }): Promise<null>;
        setVisible(args: { rid: Rid; visible: boolean }): Promise<null>;
    }

    // ---- the global ------------------------------------------------------------------------

    interface Api {
        /** The interface version; undefined in clients older than version 1. */
        readonly version: InterfaceVersion;
        readonly core: Core;
        readonly app: App;
        readonly event: Events;
        readonly path: Path;
        readonly window: Windows;
        readonly webview: Webviews;
        readonly webviewWindow: WebviewWindows;
        readonly dpi: Dpi;
        readonly dialog: Dialog;
        readonly opener: Opener;
        readonly deepLink: DeepLink;
        /** Its calls reject outside an application folder: see UpdaterError. */
        readonly updater: Updater;
        readonly image: Image;
        readonly menu: Menu;
        readonly tray: Tray;
    }
}

interface Navigator {
    /** The count on the launcher entry (cut to a whole number, at most 99999); no count: a mark
     *  with no number; 0 clears. Application origins only: elsewhere it rejects with
     *  "Command plugin:badge|set not allowed by ACL". */
    setAppBadge(contents?: number): Promise<void>;
    /** Takes the launcher entry's count away. Application origins only. */
    clearAppBadge(): Promise<void>;
}

interface Window {
    /** Velto Desktop's script interface; undefined in an ordinary browser. */
    readonly __VELTO__?: VeltoDesktop.Api;
}
