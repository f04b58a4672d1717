#include "kiln/headless/headless_backend.h"

#include "base/main_thread.h"

#include <algorithm>

namespace velto::kiln::headless {

void Recorder::record(Operation op) {
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back(std::move(op));
    }
    m_changed.notify_all();
}

std::vector<Operation> Recorder::operations() const {
    std::lock_guard lock(m_mutex);
    return m_operations;
}

std::vector<Operation> Recorder::operations(const std::string& kind) const {
    std::lock_guard lock(m_mutex);
    std::vector<Operation> out;
    std::ranges::copy_if(m_operations, std::back_inserter(out),
                         [&](const Operation& op) { return op.kind == kind; });
    return out;
}

void Recorder::clear() {
    std::lock_guard lock(m_mutex);
    m_operations.clear();
}

bool Recorder::wait_for(const std::string& kind, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::ranges::any_of(m_operations,
                                   [&](const Operation& op) { return op.kind == kind; });
    });
}

namespace {

std::string summarize(const Menu& menu) {
    std::string out;
    for (const auto& sub : menu.submenus) {
        if (!out.empty())
            out += ' ';
        out += sub.text + "[" + std::to_string(sub.children.size()) + "]";
    }
    return out;
}

} // namespace

HeadlessBackend::HeadlessBackend(std::shared_ptr<Recorder> recorder)
    : HeadlessBackend(std::move(recorder), Options{}) {}

HeadlessBackend::HeadlessBackend(std::shared_ptr<Recorder> recorder, Options options)
    : m_recorder(std::move(recorder)), m_options(std::move(options)) {}

Result<void> HeadlessBackend::init(BackendHost& host) {
    m_host = &host;
    return {};
}

Result<int> HeadlessBackend::run(std::function<void()> on_ready) {
    assert_main_thread();
    on_ready();
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_quit)
            break;
        if (!m_woken) {
            bool woke =
                m_options.exit_when_idle
                    ? m_wake.wait_for(lock, m_options.idle_grace, [&] { return m_woken || m_quit; })
                    : (m_wake.wait(lock, [&] { return m_woken || m_quit; }), true);
            if (!woke)
                break; // idle: nothing queued and nothing arrived within the grace period
            if (m_quit)
                break;
        }
        m_woken = false;
        lock.unlock();
        m_host->drain_main_queue();
        lock.lock();
    }
    // Closing every window is part of ending the loop, as the toolkit's loop would do.
    lock.unlock();
    m_recorder->record({"quit", "", std::to_string(m_exit_code)});
    return m_exit_code;
}

void HeadlessBackend::quit(int code) {
    std::lock_guard lock(m_mutex);
    if (!m_quit) {
        m_quit = true;
        m_exit_code = code;
    }
    m_wake.notify_all();
}

void HeadlessBackend::wake_main() {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_wake.notify_all();
}

void HeadlessBackend::add_user_script(UserScript script) {
    m_recorder->record({"add_user_script", "", script.world.name});
    m_scripts.push_back(std::move(script));
}

void HeadlessBackend::add_script_message_handler(std::string name, ScriptWorld world,
                                                 ScriptMessageHandler handler) {
    m_recorder->record({"add_message_handler", world.name, name});
    m_handlers[std::move(name)] = std::move(handler);
}

Result<void> HeadlessBackend::create_window(const config::WindowConfig& window,
                                            const std::string& url) {
    assert_main_thread();
    if (m_windows.contains(window.label))
        return make_error("a window labelled `" + window.label + "` already exists");
    FakeWindow w;
    w.state.label = window.label;
    w.state.title = window.title;
    w.state.inner_width = static_cast<int>(window.width);
    w.state.inner_height = static_cast<int>(window.height);
    w.state.outer_width = w.state.inner_width;
    w.state.outer_height = w.state.inner_height;
    w.state.visible = window.visible;
    w.state.focused = window.visible && window.focus;
    w.state.decorated = window.decorations;
    w.state.resizable = window.resizable;
    w.url = url;
    m_windows.emplace(window.label, std::move(w));
    m_recorder->record({"create_window", window.label, url});
    return {};
}

Result<HeadlessBackend::FakeWindow*> HeadlessBackend::find(const std::string& label, const char* op,
                                                           const std::string& arg) {
    assert_main_thread();
    m_recorder->record({op, label, arg});
    if (std::ranges::find(m_options.failing_labels, label) != m_options.failing_labels.end())
        return make_error(std::string(op) + " failed");
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return make_error(ErrorKind::NotFound, "window `" + label + "` not found");
    return &it->second;
}

Result<void> HeadlessBackend::show(const std::string& label) {
    auto w = find(label, "show", "");
    if (!w)
        return std::unexpected(w.error());
    (*w)->state.visible = true;
    return {};
}

Result<void> HeadlessBackend::unminimize(const std::string& label) {
    auto w = find(label, "unminimize", "");
    if (!w)
        return std::unexpected(w.error());
    (*w)->state.minimized = false;
    return {};
}

Result<void> HeadlessBackend::set_focus(const std::string& label) {
    auto w = find(label, "set_focus", "");
    if (!w)
        return std::unexpected(w.error());
    (*w)->state.focused = true;
    return {};
}

Result<void> HeadlessBackend::navigate(const std::string& label, const std::string& url) {
    auto w = find(label, "navigate", url);
    if (!w)
        return std::unexpected(w.error());
    // The web view would ask the navigation hooks before following; so does this one.
    if (m_host->decide_navigation(label, url) == NavigationDecision::Allow)
        (*w)->url = url;
    return {};
}

Result<void> HeadlessBackend::eval(const std::string& label, const std::string& script) {
    auto w = find(label, "eval", script);
    if (!w)
        return std::unexpected(w.error());
    return {};
}

Result<void> HeadlessBackend::close(const std::string& label) {
    auto w = find(label, "close", "");
    if (!w)
        return std::unexpected(w.error());
    m_windows.erase(label);
    m_host->window_destroyed(label);
    if (m_windows.empty())
        quit(0);
    return {};
}

Result<std::string> HeadlessBackend::url(const std::string& label) {
    auto w = find(label, "url", "");
    if (!w)
        return std::unexpected(w.error());
    return (*w)->url;
}

Result<WindowState> HeadlessBackend::state(const std::string& label) {
    auto w = find(label, "state", "");
    if (!w)
        return std::unexpected(w.error());
    return (*w)->state;
}

Result<void> HeadlessBackend::set_menu(const Menu& menu) {
    assert_main_thread();
    m_recorder->record({"set_menu", "", summarize(menu)});
    m_menu = menu;
    return {};
}

void HeadlessBackend::click_menu(const std::string& id) {
    assert_main_thread();
    m_host->menu_event(id);
}

NavigationDecision HeadlessBackend::request_navigation(const std::string& label,
                                                       const std::string& url) {
    assert_main_thread();
    NavigationDecision decision = m_host->decide_navigation(label, url);
    if (decision == NavigationDecision::Allow) {
        if (auto it = m_windows.find(label); it != m_windows.end())
            it->second.url = url;
    }
    return decision;
}

ContentResponse HeadlessBackend::request_content(const std::string& uri) {
    assert_main_thread();
    return m_host->serve_content(ContentRequest{uri});
}

bool HeadlessBackend::post_script_message(const std::string& name, const std::string& label,
                                          const std::string& message, Responder::Sink reply) {
    assert_main_thread();
    auto it = m_handlers.find(name);
    if (it == m_handlers.end())
        return false;
    it->second(label, message, Responder(std::move(reply)));
    return true;
}

void HeadlessBackend::user_close(const std::string& label) {
    assert_main_thread();
    if (m_windows.erase(label) == 0)
        return;
    m_recorder->record({"user_close", label, ""});
    m_host->window_destroyed(label);
    if (m_windows.empty())
        quit(0);
}

} // namespace velto::kiln::headless
