#pragma once
// Backend: the one interface between the window shell and a toolkit (GTK 4 + WebKitGTK in gtk/,
// an in-memory recorder in headless/; AppKit + WKWebView will follow behind the same interface).
//
// The shape: the public operations below are non-virtual and do the shared work once: they check
// the thread, look the window up by label in the one registry of windows (kept here), and build
// the error text ("window not found: X", ErrorKind::NotFound). Each then calls one protected
// `*_impl` operation, which is all a backend implements. A backend's window is a BackendWindow
// subclass that it returns from create_window_impl and gets back in every window operation;
// toolkit objects never leave the backend.
//
// The core owns the backend. Every operation runs on the main thread, except wake_main(), which
// any thread may call. The backend calls back into the core
// only through BackendHost, also on the main thread.

#include "base/error.h"
#include "kiln/menu.h"
#include "kiln/responder.h"
#include "kiln/shell_settings.h"
#include "kiln/types.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    virtual void window_created(const std::string& label) = 0;
    // After the window is gone (closed by the user or by close()).
    virtual void window_destroyed(const std::string& label) = 0;
    // A page of the program's own (the content scheme) is now the document at the top of the
    // window: every document the window showed before is gone. Such a page tells the bridge so
    // only when it first calls it (see the relay), so the window tells it in its place.
    virtual void own_page_shown(const std::string& window_label) = 0;

    // ---- page requests beyond navigation ----
    // A page of `window_label` asks for a new window with `url`. The host decides (see
    // Plugin::on_new_window) and carries out OpenOutside itself before it returns; the backend
    // opens a second window on ChildWindow and otherwise leaves the page as it is.
    virtual NewWindowDecision handle_new_window_request(const std::string& window_label,
                                                        const std::string& url) = 0;
    // The user asks for `url` in the default browser (a link's "Open in Browser"): handed to the
    // first plugin that can open outside (see Plugin::open_outside), which checks it against its
    // own scope; nothing opens when none can.
    virtual void open_in_browser(const std::string& window_label, const std::string& url) = 0;
    // A navigation inside the pop-up `window_label` (a second window that a page opened), of any
    // of its frames. A pop-up only ever shows what a new window could have been opened with (it
    // has no address bar): the application's pages and empty documents. With LikeWindowOpen the
    // new-window rule decides first (handing the URL elsewhere as for window.open), then the
    // navigation hooks; with InPlace the navigation hooks, and then anything else is refused.
    virtual NavigationDecision decide_popup_navigation(const std::string& window_label,
                                                       const std::string& url,
                                                       PopupHandover handover) = 0;
    // Whether `url` is one of the application's own pages: the embedded content or a page of the
    // configured web application origins.
    virtual bool is_application_page(const std::string& url) = 0;
    // Whether pages of `origin` may be asked for a permission at all (the access policy's
    // remote patterns); every other origin is denied without a prompt.
    virtual bool may_ask_permission(const std::string& origin) = 0;
};

// A message that page script posted to a named handler, with a reply slot. `message` is the text
// the script posted (the bridge posts JSON text).
using ScriptMessageHandler =
    std::function<void(const std::string& window_label, const std::string& message, Responder)>;

// A handler as it was added: a backend binds it, under its name in its world, in every web view.
struct ScriptMessageHandlerEntry {
    std::string name;
    ScriptWorld world;
    ScriptMessageHandler handler;
};

// A window as its backend made it. Backends derive from it; the core only reads the label.
class BackendWindow {
public:
    explicit BackendWindow(std::string label) : m_label(std::move(label)) {}
    virtual ~BackendWindow() = default;
    BackendWindow(const BackendWindow&) = delete;
    BackendWindow& operator=(const BackendWindow&) = delete;
    [[nodiscard]] const std::string& label() const { return m_label; }

private:
    std::string m_label;
};

// Answers of dialogs. Called once, on the main thread; a dialog that goes away unanswered (its
// parent closed, the loop ended) answers Dismissed, or no paths.
using MessageDone = std::function<void(DialogAnswer)>;
using FileDone = std::function<void(std::optional<std::vector<std::string>> paths)>;

class Backend {
public:
    virtual ~Backend();
    [[nodiscard]] virtual std::string_view name() const = 0;

    // ---- the event loop ----------------------------------------------------------------------
    // Prepares the event loop. Nothing is shown yet.
    Result<void> init(BackendHost& host);
    // Runs the event loop until quit() or the last window closes; calls on_ready once, from the
    // loop, when windows may be created. Returns the exit status given to quit() (0 when the
    // last window closed).
    Result<int> run(std::function<void()> on_ready);
    // Ends the loop. The first code given wins: a later quit while the loop winds down (a window
    // closing on the way out) does not replace the status the program chose.
    void quit(int code);
    // Any thread: have the main thread call BackendHost::drain_main_queue() soon.
    virtual void wake_main() = 0;

    // Scripts and message handlers apply to every web view created afterwards, in the order
    // they were added. Install them before the windows exist.
    void add_user_script(UserScript script);
    void add_script_message_handler(std::string name, ScriptWorld world,
                                    ScriptMessageHandler handler);
    Result<void> set_menu(const Menu& menu);

    // ---- windows, by label --------------------------------------------------------------------
    // Creates, and when the configuration says so shows and focuses, the window with its web
    // view, which starts loading `url`.
    Result<void> create_window(const WindowSettings& window, const std::string& url);
    Result<void> show(const std::string& label);
    Result<void> unminimize(const std::string& label);
    Result<void> set_focus(const std::string& label);
    // Brings the window to the user: shown, unminimised, focused (each step whatever became of
    // the one before).
    Result<void> bring_forward(const std::string& label);
    Result<void> navigate(const std::string& label, const std::string& url);
    // Starts the evaluation and returns; the script's result is dropped.
    Result<void> eval(const std::string& label, const std::string& script);
    // One entry back or forward in the window's history, as the user's Back and Forward go
    // (including the entries a backend keeps outside its web view's own list, such as the start
    // page's); nothing when there is no such entry.
    Result<void> go_back(const std::string& label);
    Result<void> go_forward(const std::string& label);
    Result<void> close(const std::string& label);
    [[nodiscard]] Result<std::string> url(const std::string& label);
    [[nodiscard]] Result<WindowState> state(const std::string& label);
    Result<void> toggle_maximize(const std::string& label);
    Result<void> toggle_devtools(const std::string& label);
    // The web view's bounds inside its window.
    [[nodiscard]] Result<Rect> webview_bounds(const std::string& label);
    // The monitor the window is on; nullopt when the display server does not say.
    [[nodiscard]] Result<std::optional<Monitor>> current_monitor(const std::string& label);

    // ---- the display --------------------------------------------------------------------------
    [[nodiscard]] std::vector<Monitor> monitors();
    [[nodiscard]] std::optional<Monitor> primary_monitor();
    // Global pointer position; nullopt where the display server does not tell.
    [[nodiscard]] std::optional<std::pair<double, double>> cursor_position();
    // "light" or "dark".
    [[nodiscard]] std::string theme();

    // ---- dialogs ------------------------------------------------------------------------------
    // Modal to the window `parent` names when it exists, else free-standing. Return at once;
    // `done` is called once the user answers.
    void show_message(const std::optional<std::string>& parent, const MessageBox& box,
                      MessageDone done);
    void show_file_chooser(const std::optional<std::string>& parent, const FileChooser& chooser,
                           FileDone done);
    // A small window with a heading and a progress bar, known by `id` until closed. A fraction
    // in [0, 1], or nullopt when the amount is unknown (the bar pulses). Unknown ids are ignored.
    void open_progress(const std::string& id, const std::string& title, const std::string& heading);
    void set_progress(const std::string& id, std::optional<double> fraction);
    void close_progress(const std::string& id);
    // A short notice inside the window `label` names (its first window when that one is gone or
    // none is named), which goes by itself after a while and asks for nothing; a newer one
    // replaces it. Nothing when no window exists.
    void show_notice(const std::optional<std::string>& label, const std::string& text);

    // ---- menus that pages build ---------------------------------------------------------------
    // Shows `menu` in place of the program's own menu bar (set_menu keeps recording the program's
    // menu meanwhile); nullopt puts the program's menu back.
    Result<void> set_page_menu(std::optional<Menu> menu);
    // A context menu of `menu`'s children over the window's web view, at `at` (web view
    // coordinates) or at the pointer. Activation is reported as a menu event with the item's id.
    Result<void> popup_menu(const std::string& label, const MenuItem& menu,
                            std::optional<std::pair<double, double>> at);

protected:
    [[nodiscard]] BackendHost* host() const { return m_host; }
    // The window with this label, or nullptr. Main thread.
    [[nodiscard]] BackendWindow* find_window(const std::string& label) const;
    // Every window, in label order. Main thread.
    [[nodiscard]] std::vector<BackendWindow*> windows() const;
    // The toolkit has destroyed the window (the user closed it, or close_impl did): it leaves
    // the registry, the host hears of it, and the caller receives the window to free when the
    // toolkit is done with it. When it was the last window, the program quits with 0 (unless
    // the host, told first, quit with a status of its own).
    std::unique_ptr<BackendWindow> forget_window(const std::string& label);
    // The scripts and message handlers every new web view gets, in the order they were added.
    // Entries never move: a backend may keep pointers to them for its toolkit callbacks.
    [[nodiscard]] const std::vector<UserScript>& user_scripts() const { return m_scripts; }
    [[nodiscard]] const std::vector<std::unique_ptr<const ScriptMessageHandlerEntry>>&
    script_message_handlers() const {
        return m_handlers;
    }
    // The status run() returns: the first given to quit(), 0 before any.
    [[nodiscard]] int exit_code() const { return m_exit_code.value_or(0); }

    virtual Result<void> init_impl(BackendHost& host) = 0;
    // Runs the loop until quit_impl ends it (or the toolkit's own last window goes).
    virtual Result<void> run_impl(std::function<void()> on_ready) = 0;
    // Ends the loop; called once for each quit().
    virtual void quit_impl() = 0;
    virtual Result<void> set_menu_impl(const Menu& menu) = 0;

    virtual Result<std::unique_ptr<BackendWindow>> create_window_impl(const WindowSettings& window,
                                                                      const std::string& url) = 0;
    virtual void show_impl(BackendWindow& window) = 0;
    virtual void unminimize_impl(BackendWindow& window) = 0;
    virtual void set_focus_impl(BackendWindow& window) = 0;
    virtual void navigate_impl(BackendWindow& window, const std::string& url) = 0;
    virtual void eval_impl(BackendWindow& window, const std::string& script) = 0;
    virtual void go_back_impl(BackendWindow& window) = 0;
    virtual void go_forward_impl(BackendWindow& window) = 0;
    virtual void close_impl(BackendWindow& window) = 0;
    virtual Result<std::string> url_impl(BackendWindow& window) = 0;
    virtual WindowState state_impl(BackendWindow& window) = 0;
    virtual void toggle_maximize_impl(BackendWindow& window) = 0;
    virtual void toggle_devtools_impl(BackendWindow& window) = 0;
    virtual Result<Rect> webview_bounds_impl(BackendWindow& window) = 0;
    virtual std::optional<Monitor> current_monitor_impl(BackendWindow& window) = 0;

    virtual std::vector<Monitor> monitors_impl() = 0;
    virtual std::optional<Monitor> primary_monitor_impl() = 0;
    virtual std::optional<std::pair<double, double>> cursor_position_impl() = 0;
    virtual std::string theme_impl() = 0;

    virtual void show_message_impl(BackendWindow* parent, const MessageBox& box,
                                   MessageDone done) = 0;
    virtual void show_file_chooser_impl(BackendWindow* parent, const FileChooser& chooser,
                                        FileDone done) = 0;
    virtual void open_progress_impl(const std::string& id, const std::string& title,
                                    const std::string& heading) = 0;
    virtual void set_progress_impl(const std::string& id, std::optional<double> fraction) = 0;
    virtual void close_progress_impl(const std::string& id) = 0;
    virtual void show_notice_impl(BackendWindow& window, const std::string& text) = 0;

    // Menus that pages build.
    virtual void popup_menu_impl(BackendWindow& window, const MenuItem& menu,
                                 std::optional<std::pair<double, double>> at) = 0;

    // Empties the registry without telling the host: for a backend's destructor, after it has
    // taken its toolkit windows down.
    void drop_all_windows() { m_windows.clear(); }

private:
    // Looks the window up and runs `op` on it; "window `X` not found" otherwise.
    template<typename F> auto with_window(const std::string& label, F&& op);

    BackendHost* m_host = nullptr;
    std::map<std::string, std::unique_ptr<BackendWindow>> m_windows;
    std::vector<UserScript> m_scripts;
    std::vector<std::unique_ptr<const ScriptMessageHandlerEntry>> m_handlers;
    std::optional<int> m_exit_code;
    // The program's own menu, kept while a page's menu is shown in its place.
    std::optional<Menu> m_program_menu;
    bool m_page_menu_shown = false;
};

} // namespace velto::kiln
