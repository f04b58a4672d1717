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
    std::string kind;  // "create_window", "show", "unminimize", "set_focus", "navigate", "eval",
                       // "close", "set_menu", "quit", "add_user_script", "add_message_handler"
    std::string label; // window label, when the operation has one
    std::string arg;   // URL, script, menu summary, exit status, handler name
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
    struct Options {
        bool exit_when_idle = true;
        std::chrono::milliseconds idle_grace{50};
        // Window operations on these labels fail (to test that failures are ignored).
        std::vector<std::string> failing_labels;
    };

    explicit HeadlessBackend(std::shared_ptr<Recorder> recorder);
    HeadlessBackend(std::shared_ptr<Recorder> recorder, Options options);

    // Drives, main thread only (call them from run_on_main or from inside on_ready/setup).
    void click_menu(const std::string& id);
    NavigationDecision request_navigation(const std::string& label, const std::string& url);
    ContentResponse request_content(const std::string& uri);
    // Delivers a script message to the handler `name`, as if posted from that window.
    // Returns false when no such handler is installed.
    bool post_script_message(const std::string& name, const std::string& label,
                             const std::string& message, Responder::Sink reply);
    // As if the user closed the window.
    void user_close(const std::string& label);

    [[nodiscard]] const std::vector<UserScript>& user_scripts() const { return m_scripts; }
    [[nodiscard]] const Menu* menu() const { return m_menu ? &*m_menu : nullptr; }

    // Backend.
    [[nodiscard]] std::string_view name() const override { return "headless"; }
    Result<void> init(BackendHost& host) override;
    Result<int> run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void wake_main() override;
    void add_user_script(UserScript script) override;
    void add_script_message_handler(std::string name, ScriptWorld world,
                                    ScriptMessageHandler handler) override;
    Result<void> create_window(const config::WindowConfig& window, const std::string& url) override;
    Result<void> show(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> set_focus(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> eval(const std::string& label, const std::string& script) override;
    Result<void> close(const std::string& label) override;
    Result<std::string> url(const std::string& label) override;
    Result<WindowState> state(const std::string& label) override;
    Result<void> set_menu(const Menu& menu) override;

private:
    struct FakeWindow {
        WindowState state;
        std::string url;
    };
    Result<FakeWindow*> find(const std::string& label, const char* op, const std::string& arg);

    std::shared_ptr<Recorder> m_recorder;
    Options m_options;
    BackendHost* m_host = nullptr;
    std::map<std::string, FakeWindow> m_windows;
    std::vector<UserScript> m_scripts;
    std::map<std::string, ScriptMessageHandler> m_handlers;
    std::optional<Menu> m_menu;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_quit = false;
    int m_exit_code = 0;
};

} // namespace velto::kiln::headless
