#pragma once
// AppCore: the running application behind every AppHandle. Owned by App (through a shared_ptr);
// handles hold it weakly. Backends and the command bridge talk to it; program code uses
// AppHandle and never this class.
//
// Thread rules: post(), has_window(), emit(), the state map and the pool may be used from any
// thread; everything else belongs to the main thread.

#include "kiln/access_policy.h"
#include "kiln/app_handle.h"
#include "kiln/backend.h"
#include "kiln/plugin.h"
#include "kiln/shell_settings.h"
#include "kiln/task_pool.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace velto::kiln {

class AppCore final : public BackendHost, public std::enable_shared_from_this<AppCore> {
public:
    AppCore(std::unique_ptr<Backend> backend, ShellSettings settings, AccessPolicy policy);
    ~AppCore() override;

    [[nodiscard]] AppHandle handle() { return AppHandle(weak_from_this()); }
    [[nodiscard]] Backend& backend() { return *m_backend; }
    [[nodiscard]] const ShellSettings& settings() const { return m_settings; }
    [[nodiscard]] const AccessPolicy& policy() const { return m_policy; }
    // In registration order. Filled while the application is built, constant afterwards.
    [[nodiscard]] const std::vector<Plugin>& plugins() const { return m_plugins; }
    [[nodiscard]] const Plugin* plugin(std::string_view name) const;

    // Runs fn at once on the main thread, else queues it for the main thread (issue order).
    // False when the event loop has ended: fn is dropped unrun.
    bool post(std::function<void()> fn);
    // Marks the end of the event loop: later posts fail, queued closures are dropped unrun (so
    // anyone waiting on them gets a broken promise, not a hang).
    void close_main_queue();

    [[nodiscard]] bool has_window(const std::string& label) const;
    [[nodiscard]] std::vector<std::string> window_labels() const;

    void add_menu_listener(std::function<void(AppHandle, const std::string&)> listener);
    void emit(const std::string& event, const nlohmann::json& payload);
    void listen(std::string event, std::function<void(AppHandle, const nlohmann::json&)> listener);
    void set_event_sink(AppHandle::EventSink sink);
    // Who hears that a page of the program's own took a window (the bridge).
    void set_own_page_sink(std::function<void(const std::string& window_label)> sink);

    void manage(std::type_index type, std::shared_ptr<void> state);
    [[nodiscard]] std::shared_ptr<void> state(std::type_index type) const;

    TaskPool& pool() { return m_pool; }

    // Restart bookkeeping: the next end of the event loop executes the program anew.
    void request_restart();
    [[nodiscard]] bool restart_requested() const { return m_restart.load(); }
    // Replaces the process with the program found at build time and restart_arguments().
    // Returns only if that fails.
    void exec_restart() const;
    // This launch's arguments after the program, without the URLs of the deep-link schemes: the
    // deep-link service delivered those once already, and a restart after an update must not
    // deliver a sign-in callback again.
    [[nodiscard]] std::vector<std::string> restart_arguments() const;
    // Runs every plugin's exit hook once, in registration order.
    void run_exit_hooks();

    // BackendHost.
    void drain_main_queue() override;
    NavigationDecision decide_navigation(const std::string& window_label,
                                         const std::string& url) override;
    void menu_event(const std::string& id) override;
    ContentResponse serve_content(const ContentRequest& request) override;
    // Mirror the backend's registry for has_window() and window_labels() on any thread.
    void window_created(const std::string& label) override;
    void window_destroyed(const std::string& label) override;
    void own_page_shown(const std::string& window_label) override;
    // Page requests beyond navigation (app_core_pages.cpp).
    NewWindowDecision handle_new_window_request(const std::string& window_label,
                                                const std::string& url) override;
    void open_in_browser(const std::string& window_label, const std::string& url) override;
    NavigationDecision decide_popup_navigation(const std::string& window_label,
                                               const std::string& url,
                                               PopupHandover handover) override;
    bool is_application_page(const std::string& url) override;
    bool may_ask_permission(const std::string& origin) override;

private:
    friend class Builder;
    friend class App;

    std::unique_ptr<Backend> m_backend;
    const ShellSettings m_settings;
    const AccessPolicy m_policy;
    std::vector<Plugin> m_plugins;
    std::function<ContentResponse(const ContentRequest&)> m_content_provider;

    mutable std::mutex m_queue_mutex;
    std::deque<std::function<void()>> m_queue;
    bool m_queue_closed = false;
    bool m_wake_pending = false;

    mutable std::mutex m_windows_mutex;
    std::set<std::string> m_windows;

    std::vector<std::function<void(AppHandle, const std::string&)>> m_menu_listeners;
    std::multimap<std::string, std::function<void(AppHandle, const nlohmann::json&)>> m_listeners;
    AppHandle::EventSink m_event_sink;
    std::function<void(const std::string&)> m_own_page_sink;

    mutable std::mutex m_state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_states;

    std::atomic<bool> m_restart{false};
    bool m_exit_hooks_done = false;
    std::vector<std::string> m_restart_argv;
    std::string m_executable;
    TaskPool m_pool;
};

} // namespace velto::kiln
