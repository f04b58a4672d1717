#pragma once
// AppHandle: the cheap, copyable, thread-safe reference to the running application.
//
// Every piece of background work holds its own copy. The handle holds the application weakly:
// once the application is gone every request is a silent no-op (or an error for the requests
// that return something), never a use-after-free.
//
// Requests that touch windows, web views or menus run on the main thread. Made on the main thread
// they run at once; made elsewhere they are posted to the main thread and carried out there in
// issue order. show/unminimize/set_focus/bring_forward/navigate/eval/go_back/go_forward/close do
// not wait; url(), state() and set_menu() wait for the main thread's answer (on the main thread
// itself they answer at once, so they never deadlock). A waiting request whose event loop has
// ended answers an error.

#include "base/error.h"
#include "kiln/menu.h"
#include "kiln/types.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

namespace velto::kiln {

class AppCore;
class Backend;
class AccessPolicy;
struct ShellSettings;

class Window {
public:
    [[nodiscard]] const std::string& label() const { return m_label; }

    void show() const;
    void unminimize() const;
    void set_focus() const;
    // Shows, unminimises and focuses the window: what bringing it to the user takes.
    void bring_forward() const;
    void navigate(std::string url) const;
    // Evaluates in the page world of the main frame; the result and any error are dropped.
    void eval(std::string script) const;
    // The user's Back and Forward: one entry through the window's history, or nothing.
    void go_back() const;
    void go_forward() const;
    void close() const;

    // The web view's current URL.
    [[nodiscard]] Result<std::string> url() const;
    [[nodiscard]] Result<WindowState> state() const;

private:
    friend class AppHandle;
    Window(std::weak_ptr<AppCore> core, std::string label)
        : m_core(std::move(core)), m_label(std::move(label)) {}
    std::weak_ptr<AppCore> m_core;
    std::string m_label;
};

class AppHandle {
public:
    AppHandle() = default; // refers to nothing: every request is a no-op
    explicit AppHandle(std::weak_ptr<AppCore> core) : m_core(std::move(core)) {}

    // The window with this label, if it exists now. Any thread.
    [[nodiscard]] std::optional<Window> get_window(const std::string& label) const;

    // Installs the menu as the application's menu bar, replacing the previous one.
    Result<void> set_menu(Menu menu) const;
    // Adds an application-wide menu listener; called on the main thread with the item id.
    void on_menu_event(std::function<void(AppHandle, const std::string& id)> listener) const;

    // Application events. Native listeners are called on the main thread in registration order;
    // then the payload goes to the event sink that the command bridge installs for pages.
    void emit(std::string event, nlohmann::json payload) const;
    void listen(std::string event,
                std::function<void(AppHandle, const nlohmann::json&)> listener) const;
    using EventSink = std::function<void(const std::string& event, const nlohmann::json& payload)>;
    void set_event_sink(EventSink sink) const;

    // Plugin state, one object per type. A plugin stores it in its initialiser; anyone reaches it
    // with state<T>() (nullptr when none was stored). Objects must be thread-safe themselves.
    template<typename T> void manage(std::shared_ptr<T> state) const {
        manage_erased(std::type_index(typeid(T)), std::move(state));
    }
    template<typename T> [[nodiscard]] std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
    }

    // Ends the event loop, runs the exit hooks and executes the installed program anew, with the
    // same arguments. On the main thread it returns and the restart happens when control is back
    // in the event loop; on any other thread it never returns (the thread sleeps until the
    // process is replaced).
    void restart() const;
    // Ends the event loop with this exit status (Quit).
    void exit(int code = 0) const;

    // Runs a task on the worker pool; detached.
    void spawn(std::function<void()> task) const;
    // Runs fn on the main thread: at once when already there, else posted in issue order.
    // Returns false when the application is gone (fn is then dropped unrun).
    bool run_on_main(std::function<void()> fn) const;
    // Runs fn with the application's backend on the main thread, as run_on_main does: for the
    // services that draw outside the windows (dialogs, progress) through the backend.
    bool with_backend(std::function<void(Backend&)> fn) const;

    // What the program told the shell when it built the application: constant, any thread.
    // nullptr once the application is gone.
    [[nodiscard]] std::shared_ptr<const ShellSettings> settings() const;
    [[nodiscard]] std::shared_ptr<const AccessPolicy> policy() const;

    [[nodiscard]] bool alive() const { return !m_core.expired(); }
    [[nodiscard]] std::shared_ptr<AppCore> core() const { return m_core.lock(); }

private:
    void manage_erased(std::type_index type, std::shared_ptr<void> state) const;
    [[nodiscard]] std::shared_ptr<void> state_erased(std::type_index type) const;
    std::weak_ptr<AppCore> m_core;
};

} // namespace velto::kiln
