#pragma once
// Plugin: one platform service (or the program's own plugin) registered with the window shell.
//
// A plugin is a plain record of callbacks. The shell keeps the registration order: initialisers
// run in it on the main thread while the application is built, navigation hooks are asked in it,
// page scripts are injected in it (after the shell's own scripts), and exit hooks run in it when
// the event loop has ended. Everything optional may be left empty.
//
// Commands: a page calls "plugin:" + name + "|" + command through the command bridge; the bridge
// checks access and then calls the handler on the main thread. A handler that blocks must hop to a
// worker (AppHandle::spawn) and answer from there through the Responder.

#include "base/error.h"
#include "kiln/app_handle.h"
#include "kiln/responder.h"
#include "kiln/types.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velto::kiln {

// Who called a command. The frame URL and origin are those the bridge read in the calling frame
// itself, never values written into the message by page script.
struct Invocation {
    AppHandle app;
    std::string command;       // the full name, "plugin:dialog|message"
    std::string window_label;  // "main"
    std::string webview_label; // equals the window label: one web view per window
    std::string frame_url;     // location.href of the calling frame
    std::string origin;        // self.origin of the calling frame ("null" for sandboxed frames)
    std::string document;      // the id the relay made for the calling document
};

using CommandHandler =
    std::function<void(const Invocation&, const nlohmann::json& args, Responder responder)>;

struct Plugin {
    std::string name; // lower case with '-' or '_': "single-instance", "velto-nav", ...

    // The plugins whose state this one uses (AppHandle::state<>()): each must be registered
    // before it, so that its state exists when this one initialises or runs. `after` names those
    // it can do without but must follow when they are there. The builder refuses a list that
    // breaks either, instead of the service silently doing less.
    std::vector<std::string> needs;
    std::vector<std::string> after;

    // Reads the plugin's configuration section (nullptr when the configuration has none). An
    // error ends the build with "failed to initialize plugin `NAME`: ERROR".
    std::function<Result<void>(AppHandle, const nlohmann::json* section)> initialize;

    // Asked on the main thread for every navigation action of every frame of every web view,
    // before the request is made; downloads are not submitted. `url` is the serialised URL.
    std::function<NavigationDecision(AppHandle, const std::string& window_label,
                                     const std::string& url)>
        on_navigation;

    // Command name (the part after "|") → handler.
    std::map<std::string, CommandHandler> commands;

    // Injected into every page, page world, all frames, at document start.
    std::vector<std::string> page_scripts;

    // Runs on the main thread after the event loop has ended, before the process exits or
    // restarts. Must not block.
    std::function<void(AppHandle)> on_exit;

    // ---- page requests beyond navigation ----
    // Asked on the main thread when a page of `window_label` asks for a new window (script,
    // new-window link, context menu) with `url` ("about:blank" for an empty one). It only
    // decides. The window opens only when every plugin that has the hook answers ChildWindow;
    // the first other answer ends the asking.
    std::function<NewWindowDecision(AppHandle, const std::string& window_label,
                                    const std::string& url)>
        on_new_window;
    // Hands `url` to the desktop (the default browser, a scheme handler) for a page of
    // `window_label`; called on the main thread, once, right after this plugin's on_new_window
    // answered OpenOutside. Without it such an answer opens nothing.
    std::function<void(AppHandle, const std::string& window_label, const std::string& url)>
        open_outside;
};

} // namespace velto::kiln
