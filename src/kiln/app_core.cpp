/*
 * Keeps the running application's shared state and turns what the backend reports into calls to
 * plugins, listeners and queued work. Closures from other threads pass through one locked queue:
 * post() appends and wakes the backend, and drain_main_queue() later takes the whole batch and
 * runs it on the main thread. Once close_main_queue() has run, post() refuses and a drain in
 * progress stops before its next closure. The queue, the window labels and the plugin state have a
 * mutex each; listeners and sinks have none and rely on the main-thread assertions.
 */
#include "kiln/app_core.h"

#include "base/ascii.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "url/url.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace velto::kiln {

AppCore::AppCore(std::unique_ptr<Backend> backend, ShellSettings settings, AccessPolicy policy)
    : m_backend(std::move(backend)), m_settings(std::move(settings)), m_policy(std::move(policy)) {}

AppCore::~AppCore() = default;

// Linear search in registration order, so the first of two plugins with the same name wins. The
// pointer refers into m_plugins and stays good because that vector no longer changes once the
// application is built.
const Plugin* AppCore::plugin(std::string_view name) const {
    for (const auto& p : m_plugins) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

bool AppCore::post(std::function<void()> fn) {
    if (is_main_thread()) {
        {
            // The lock covers only the check and is released before fn runs: fn may call post()
            // again, and std::mutex cannot be locked twice by one thread. An inline fn also runs
            // ahead of closures that workers have already queued, and its exceptions reach the
            // caller.
            std::lock_guard lock(m_queue_mutex);
            if (m_queue_closed)
                return false;
        }
        fn();
        return true;
    }
    // The wake goes out under the lock: the main thread closes the queue (under the same lock)
    // before it destroys the backend, so a worker that found the queue open never reaches a
    // backend that is gone. Waking only schedules an idle callback and returns at once.
    std::lock_guard lock(m_queue_mutex);
    if (m_queue_closed)
        return false;
    m_queue.push_back(std::move(fn));
    // One wake serves a whole batch: if three closures arrive before the next drain, the first
    // sets the flag and calls wake_main(), and the other two only join the queue.
    if (!std::exchange(m_wake_pending, true))
        m_backend->wake_main();
    return true;
}

void AppCore::drain_main_queue() {
    assert_main_thread();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_queue_mutex);
        // Cleared in the same locked section as the swap. A post after this point finds the flag
        // false and sends its own wake; clearing it after the batch had run would leave closures
        // posted meanwhile in the queue with no wake to fetch them.
        m_wake_pending = false;
        batch.swap(m_queue);
    }
    // Closures posted while these run arrive with a new wake-up, after this batch: issue order
    // holds across batches too.
    while (!batch.empty()) {
        auto fn = std::move(batch.front());
        batch.pop_front();
        {
            // Checked again before each closure, since one of them may have closed the queue. The
            // rest of the batch is then destroyed unrun, as close_main_queue() can no longer reach
            // closures that were swapped out.
            std::lock_guard lock(m_queue_mutex);
            if (m_queue_closed)
                return;
        }
        try {
            fn();
        } catch (...) {
            // Posted work reports its own failures; none may end the event loop.
            log::debug_caught("kiln", "posted work");
        }
    }
}

void AppCore::close_main_queue() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_queue_mutex);
        m_queue_closed = true;
        dropped.swap(m_queue);
    }
    // Destroyed outside the lock: a dropped closure may own a promise whose waiter wakes now.
}

bool AppCore::has_window(const std::string& label) const {
    std::lock_guard lock(m_windows_mutex);
    return m_windows.contains(label);
}

// Returns a copy taken under the lock, in label order because the set is sorted. A window may come
// or go before the caller uses the list.
std::vector<std::string> AppCore::window_labels() const {
    std::lock_guard lock(m_windows_mutex);
    return {m_windows.begin(), m_windows.end()};
}

void AppCore::window_created(const std::string& label) {
    std::lock_guard lock(m_windows_mutex);
    m_windows.insert(label);
}

void AppCore::window_destroyed(const std::string& label) {
    std::lock_guard lock(m_windows_mutex);
    m_windows.erase(label);
}

void AppCore::add_menu_listener(std::function<void(AppHandle, const std::string&)> listener) {
    assert_main_thread();
    m_menu_listeners.push_back(std::move(listener));
}

void AppCore::menu_event(const std::string& id) {
    assert_main_thread();
    // A listener may add another; iterate over a snapshot.
    auto listeners = m_menu_listeners;
    for (auto& listener : listeners) {
        try {
            listener(handle(), id);
        } catch (...) {
            log::debug_caught("kiln", "a menu listener");
        }
    }
}

void AppCore::emit(const std::string& event, const nlohmann::json& payload) {
    assert_main_thread();
    std::vector<std::function<void(AppHandle, const nlohmann::json&)>> matching;
    // A multimap keeps equal keys in insertion order, so listeners run in the order of their
    // listen() calls. They are copied out first because a listener may call listen() on this
    // thread; one added that way hears the next event, not this one.
    auto [first, last] = m_listeners.equal_range(event);
    for (auto it = first; it != last; ++it)
        matching.push_back(it->second);
    for (auto& listener : matching) {
        try {
            listener(handle(), payload);
        } catch (...) {
            log::debug_caught("kiln", "an event listener");
        }
    }
    if (m_event_sink)
        m_event_sink(event, payload);
}

void AppCore::listen(std::string event,
                     std::function<void(AppHandle, const nlohmann::json&)> listener) {
    assert_main_thread();
    m_listeners.emplace(std::move(event), std::move(listener));
}

void AppCore::set_event_sink(AppHandle::EventSink sink) {
    assert_main_thread();
    m_event_sink = std::move(sink);
}

void AppCore::set_own_page_sink(std::function<void(const std::string&)> sink) {
    assert_main_thread();
    m_own_page_sink = std::move(sink);
}

void AppCore::own_page_shown(const std::string& window_label) {
    assert_main_thread();
    if (m_own_page_sink)
        m_own_page_sink(window_label);
}

// A second object of the same type replaces the first. Callers that already hold the old one keep
// it alive through their own shared_ptr.
void AppCore::manage(std::type_index type, std::shared_ptr<void> state) {
    std::lock_guard lock(m_state_mutex);
    m_states[type] = std::move(state);
}

std::shared_ptr<void> AppCore::state(std::type_index type) const {
    std::lock_guard lock(m_state_mutex);
    auto it = m_states.find(type);
    return it == m_states.end() ? nullptr : it->second;
}

// Only records the wish; AppHandle::restart() ends the loop separately by asking the backend to
// quit.
void AppCore::request_restart() {
    m_restart.store(true);
}

std::vector<std::string> AppCore::restart_arguments() const {
    // Compared as the deep-link service compares them: in lower case, as a parsed URL's scheme is.
    std::vector<std::string> schemes;
    for (const auto& scheme : m_settings.deep_link_schemes)
        schemes.push_back(ascii_lowercase(scheme));

    std::vector<std::string> arguments;
    for (size_t i = 1; i < m_restart_argv.size(); ++i) {
        auto link = url::URL::parse(m_restart_argv[i]);
        if (link && std::ranges::find(schemes, link->scheme()) != schemes.end())
            continue;
        arguments.push_back(m_restart_argv[i]);
    }
    return arguments;
}

void AppCore::exec_restart() const {
    if (m_executable.empty())
        return;
    // Must outlive the execv call and stay unchanged after the loop below, because argv holds bare
    // pointers into these strings.
    const std::vector<std::string> arguments = restart_arguments();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(m_executable.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // execv finds the end of the list by this null entry.
    argv.push_back(nullptr);
    ::execv(m_executable.c_str(), argv.data());
}

void AppCore::run_exit_hooks() {
    // The flag is set before the first hook runs, so a hook that leads back here does not start a
    // second round.
    if (std::exchange(m_exit_hooks_done, true))
        return;
    for (auto& plugin : m_plugins) {
        if (!plugin.on_exit)
            continue;
        try {
            plugin.on_exit(handle());
        } catch (...) {
            log::debug_caught("kiln", "a plugin's exit hook");
        }
    }
}

// Asks the hooks in registration order and stops at the first Deny; later plugins are then not
// asked. With no hook, or when each one allows, the navigation goes ahead.
NavigationDecision AppCore::decide_navigation(const std::string& window_label,
                                              const std::string& url) {
    assert_main_thread();
    for (auto& plugin : m_plugins) {
        if (!plugin.on_navigation)
            continue;
        NavigationDecision decision = NavigationDecision::Allow;
        try {
            decision = plugin.on_navigation(handle(), window_label, url);
        } catch (...) {
            // A hook that cannot decide must not let the navigation through by accident.
            log::debug_caught("kiln", "a navigation hook");
            decision = NavigationDecision::Deny;
        }
        if (decision == NavigationDecision::Deny)
            return decision;
    }
    return NavigationDecision::Allow;
}

// Without a provider the answer is 404. A std::exception from the provider becomes a 500 whose
// body is the exception's text.
ContentResponse AppCore::serve_content(const ContentRequest& request) {
    assert_main_thread();
    if (m_content_provider) {
        try {
            return m_content_provider(request);
        } catch (const std::exception& e) {
            return {500, {{"Content-Type", "text/plain"}}, e.what()};
        }
    }
    return {404, {{"Content-Type", "text/plain"}}, "not found"};
}

} // namespace velto::kiln
