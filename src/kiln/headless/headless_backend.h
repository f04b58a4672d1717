#pragma once
// HeadlessBackend: an in-memory backend for unit tests of everything above the shell. It draws
// nothing; it records every window operation in order and lets a test drive what a user or a page
// would do (a menu click, a navigation, a script message from a given frame).
//
// The event loop runs on the thread that calls run(): it calls on_ready, then serves posted
// closures until quit() or, with Options::exit_when_idle, until nothing is queued and no task
// has posted for `idle_grace`. A test shares the log through the Recorder, which stays valid
// after the App (and the backend it owns) are gone.

#include "kiln/backend.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::kiln::headless {

struct Operation {
    // "create_window", "show", "unminimize", "set_focus", "navigate", "eval", "go_back",
    // "go_forward", "close", "url",
    // "state", "toggle_maximize", "toggle_devtools", "set_menu", "quit",
    // "user_close", "message", "file_chooser",
    // "open_progress", "set_progress", "close_progress", "popup_menu", "notice"
    std::string kind;
    std::string label; // window label (or progress id), when the operation has one
    // URL, script, menu summary, exit status, handler name, dialog heading,
    // progress fraction ("pulse" when unknown), notice text
    std::string arg;
    bool operator==(const Operation&) const = default;
};

// Shared by the backend and the test. Thread-safe.
class Recorder {
public:
    void record(Operation op);
    [[nodiscard]] std::vector<Operation> operations() const;
    // Only the operations of one kind, in order.
    [[nodiscard]] std::vector<Operation> operations(const std::string& kind) const;
    void clear();
    // Blocks until an operation of this kind has been recorded, or the timeout passes.
    bool wait_for(const std::string& kind, std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Operation> m_operations;
};

class HeadlessBackend final : public Backend {
public:
    // What the fake display and the fake user answer.
    struct Options {
        bool exit_when_idle = true;
        std::chrono::milliseconds idle_grace{50};
        std::vector<Monitor> monitors;
        std::optional<Monitor> primary_monitor; // nullopt: none is named
        std::optional<std::pair<double, double>> cursor;
        std::string theme = "light";
        // The frame the window manager would draw around each window, per side.
        int frame = 0;
        // Each window's web view inside it.
        Rect webview_bounds{0, 0, 0, 0};
        // The answers of the next dialogs, in order; when used up, every dialog is dismissed.
        std::vector<DialogAnswer> message_answers;
        std::vector<std::optional<std::vector<std::string>>> file_answers;
    };

    explicit HeadlessBackend(std::shared_ptr<Recorder> recorder);
    HeadlessBackend(std::shared_ptr<Recorder> recorder, Options options);
    ~HeadlessBackend() override;

    // Drives, main thread only (call them from run_on_main or from inside on_ready/setup).
    void click_menu(const std::string& id);
    NavigationDecision request_navigation(const std::string& label, const std::string& url);
    // As if a page of window `label` asked for a new window with `url`; no window opens.
    NewWindowDecision request_new_window(const std::string& label, const std::string& url);
    // As if the user of window `label` chose "Open in Browser" for `url`.
    void request_open_in_browser(const std::string& label, const std::string& url);
    // As if a pop-up that window `label` opened were navigating to `url`.
    NavigationDecision request_popup_navigation(const std::string& label, const std::string& url,
                                                PopupHandover handover);
    ContentResponse request_content(const std::string& uri);
    // Delivers a script message to the handler `name`, as if posted from that window.
    // Returns false when no such handler is installed.
    bool post_script_message(const std::string& name, const std::string& label,
                             const std::string& message, Responder::Sink reply);
    // As if a page of the program's own had become the window's document.
    void show_own_page(const std::string& label);
    // As if the user closed the window.
    void user_close(const std::string& label);
    // As if the user minimised the window.
    void user_minimize(const std::string& label);
    // From now on the menu bar cannot be set: set_menu answers this error (nullopt: it can again).
    void fail_menus(std::optional<std::string> error) { m_menu_failure = std::move(error); }

    using Backend::user_scripts;
    // The names of the message handlers, in the order they were added.
    [[nodiscard]] std::vector<std::string> message_handler_names() const;
    [[nodiscard]] const Menu* menu() const { return m_menu ? &*m_menu : nullptr; }
    // The last context menu popped up, as the backend received it.
    [[nodiscard]] const MenuItem* popup() const { return m_popup ? &*m_popup : nullptr; }

    [[nodiscard]] std::string_view name() const override { return "headless"; }
    void wake_main() override;

private:
    struct FakeWindow;
    FakeWindow& fake(BackendWindow& window);
    void record(const std::string& kind, const BackendWindow& window, std::string arg = {});

    Result<void> init_impl(BackendHost& host) override;
    Result<void> run_impl(std::function<void()> on_ready) override;
    void quit_impl() override;
    Result<void> set_menu_impl(const Menu& menu) override;
    Result<std::unique_ptr<BackendWindow>> create_window_impl(const WindowSettings& window,
                                                              const std::string& url) override;
    void show_impl(BackendWindow& window) override;
    void unminimize_impl(BackendWindow& window) override;
    void set_focus_impl(BackendWindow& window) override;
    void navigate_impl(BackendWindow& window, const std::string& url) override;
    void eval_impl(BackendWindow& window, const std::string& script) override;
    void go_back_impl(BackendWindow& window) override;
    void go_forward_impl(BackendWindow& window) override;
    void close_impl(BackendWindow& window) override;
    Result<std::string> url_impl(BackendWindow& window) override;
    WindowState state_impl(BackendWindow& window) override;
    void toggle_maximize_impl(BackendWindow& window) override;
    void toggle_devtools_impl(BackendWindow& window) override;
    Result<Rect> webview_bounds_impl(BackendWindow& window) override;
    std::optional<Monitor> current_monitor_impl(BackendWindow& window) override;
    std::vector<Monitor> monitors_impl() override { return m_options.monitors; }
    std::optional<Monitor> primary_monitor_impl() override { return m_options.primary_monitor; }
    std::optional<std::pair<double, double>> cursor_position_impl() override {
        return m_options.cursor;
    }
    std::string theme_impl() override { return m_options.theme; }
    void show_message_impl(BackendWindow* parent, const MessageBox& box, MessageDone done) override;
    void show_file_chooser_impl(BackendWindow* parent, const FileChooser& chooser,
                                FileDone done) override;
    void open_progress_impl(const std::string& id, const std::string& title,
                            const std::string& heading) override;
    void set_progress_impl(const std::string& id, std::optional<double> fraction) override;
    void close_progress_impl(const std::string& id) override;
    void show_notice_impl(BackendWindow& window, const std::string& text) override {
        m_recorder->record({"notice", window.label(), text});
    }
    void popup_menu_impl(BackendWindow& window, const MenuItem& menu,
                         std::optional<std::pair<double, double>> at) override;

    std::shared_ptr<Recorder> m_recorder;
    Options m_options;
    std::optional<Menu> m_menu;
    std::optional<MenuItem> m_popup;
    std::optional<std::string> m_menu_failure;
    std::size_t m_next_message_answer = 0;
    std::size_t m_next_file_answer = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_quit = false;
};

} // namespace velto::kiln::headless
