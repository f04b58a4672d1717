#pragma once
// Backend: what a toolkit must provide for the shell to run on it (GTK 4 + WebKitGTK in gtk/, an
// in-memory recorder in headless/; AppKit + WKWebView will follow behind the same interface).
//
// The core owns the backend. Every member is called on the main thread, except wake_main(),
// which any thread may call. The backend calls back into the core only through BackendHost, also
// on the main thread. Window members name their window by label and fail with ErrorKind::NotFound
// for a label that has no window.

#include "base/error.h"
#include "config/config.h"
#include "kiln/menu.h"
#include "kiln/responder.h"
#include "kiln/types.h"

#include <functional>
#include <string>
#include <string_view>

namespace velto::kiln {

class BackendHost {
public:
    virtual ~BackendHost() = default;
    // Runs the closures posted to the main thread, in issue order.
    virtual void drain_main_queue() = 0;
    // Asks every plugin's navigation hook; Deny as soon as one denies.
    virtual NavigationDecision decide_navigation(const std::string& window_label,
                                                 const std::string& url) = 0;
    virtual void menu_event(const std::string& id) = 0;
    virtual ContentResponse serve_content(const ContentRequest& request) = 0;
    // After the window is gone (closed by the user or by close()).
    virtual void window_destroyed(const std::string& label) = 0;
};

// A message that page script posted to a named handler, with a reply slot. `message` is the text
// the script posted (the bridge posts JSON text).
using ScriptMessageHandler =
    std::function<void(const std::string& window_label, const std::string& message, Responder)>;

class Backend {
public:
    virtual ~Backend() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;

    // Prepares the event loop. Nothing is shown yet.
    virtual Result<void> init(BackendHost& host) = 0;
    // Runs the event loop until quit() or the last window closes; calls on_ready once, from the
    // loop, when windows may be created. Returns the exit status given to quit() (0 when the
    // last window closed).
    virtual Result<int> run(std::function<void()> on_ready) = 0;
    virtual void quit(int code) = 0;
    // Any thread: have the main thread call BackendHost::drain_main_queue() soon.
    virtual void wake_main() = 0;

    // Scripts and message handlers apply to every web view created afterwards, in the order
    // they were added. Install them before the windows exist.
    virtual void add_user_script(UserScript script) = 0;
    virtual void add_script_message_handler(std::string name, ScriptWorld world,
                                            ScriptMessageHandler handler) = 0;

    // Creates, and when the configuration says so shows and focuses, the window with its web
    // view, which starts loading `url`.
    virtual Result<void> create_window(const config::WindowConfig& window,
                                       const std::string& url) = 0;
    virtual Result<void> show(const std::string& label) = 0;
    virtual Result<void> unminimize(const std::string& label) = 0;
    virtual Result<void> set_focus(const std::string& label) = 0;
    virtual Result<void> navigate(const std::string& label, const std::string& url) = 0;
    // Starts the evaluation and returns; the script's result is dropped.
    virtual Result<void> eval(const std::string& label, const std::string& script) = 0;
    virtual Result<void> close(const std::string& label) = 0;
    [[nodiscard]] virtual Result<std::string> url(const std::string& label) = 0;
    [[nodiscard]] virtual Result<WindowState> state(const std::string& label) = 0;

    virtual Result<void> set_menu(const Menu& menu) = 0;
};

} // namespace velto::kiln
