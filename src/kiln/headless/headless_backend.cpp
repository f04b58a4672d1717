/*
 * Stands in for a real window system: windows are plain structs, and most calls into the backend
 * are written to a shared Recorder as an operation with a kind, a label and an argument. The run
 * loop sleeps until woken or told to quit, then has the host drain its main queue. Dialogs answer
 * at once from lists in the options. The request and user methods near the end play the part of a
 * web view or a person, passing events to the host or changing window state directly, and they
 * assert that they run on the main thread.
 */
#include "kiln/headless/headless_backend.h"

#include "base/main_thread.h"

#include <algorithm>
#include <string>

namespace velto::kiln::headless {

void Recorder::record(Operation op) {
    {
        std::lock_guard lock(m_mutex);
        m_operations.push_back(std::move(op));
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a mutex
    // still held here.
    m_changed.notify_all();
}

// Returns a copy taken under the lock, so the caller can walk it while other threads go on
// recording.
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

// The condition is tested before sleeping, so an operation recorded earlier satisfies the wait at
// once unless clear() has removed it. False means the timeout passed without one.
bool Recorder::wait_for(const std::string& kind, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return std::ranges::any_of(m_operations,
                                   [&](const Operation& op) { return op.kind == kind; });
    });
}

namespace {

// Gives a short text for the record: a menu with File holding three entries and Edit holding two
// becomes "File[3] Edit[2]". Only direct children are counted.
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

struct HeadlessBackend::FakeWindow final : BackendWindow {
    using BackendWindow::BackendWindow;
    WindowState state;
    std::string url;
    bool devtools_open = false;
};

HeadlessBackend::HeadlessBackend(std::shared_ptr<Recorder> recorder)
    : HeadlessBackend(std::move(recorder), Options{}) {}

HeadlessBackend::HeadlessBackend(std::shared_ptr<Recorder> recorder, Options options)
    : m_recorder(std::move(recorder)), m_options(std::move(options)) {}

// Drops the windows while this class's own members still exist, before the base destructor runs.
HeadlessBackend::~HeadlessBackend() {
    drop_all_windows();
}

// The cast is unchecked; it holds because create_window_impl makes every window of this backend a
// FakeWindow.
HeadlessBackend::FakeWindow& HeadlessBackend::fake(BackendWindow& window) {
    return static_cast<FakeWindow&>(window);
}

void HeadlessBackend::record(const std::string& kind, const BackendWindow& window,
                             std::string arg) {
    m_recorder->record({kind, window.label(), std::move(arg)});
}

Result<void> HeadlessBackend::init_impl(BackendHost&) {
    return {};
}

Result<void> HeadlessBackend::run_impl(std::function<void()> on_ready) {
    // Runs before the lock is taken, so on_ready may itself wake or quit the loop. Both leave a
    // flag behind, and the loop sees it on its first pass.
    on_ready();
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Quit wins over a pending wake: once it is set, the loop ends without another drain.
        if (m_quit)
            break;
        if (!m_woken) {
            // With exit_when_idle the wait is limited, and the grace period starts afresh after
            // each drain. The other branch waits without limit and yields true through the comma
            // operator, since it returns only once a flag is set.
            bool woke =
                m_options.exit_when_idle
                    ? m_wake.wait_for(lock, m_options.idle_grace, [&] { return m_woken || m_quit; })
                    : (m_wake.wait(lock, [&] { return m_woken || m_quit; }), true);
            if (!woke)
                break; // idle: nothing queued and nothing arrived within the grace period
            if (m_quit)
                break;
        }
        // Cleared before the drain, not after: a wake that arrives while the queue is being
        // drained sets it again and causes another round instead of being lost.
        m_woken = false;
        // Drained work may call wake_main() or quit_impl(), which take this same mutex, so it must
        // not be held here.
        lock.unlock();
        host()->drain_main_queue();
        lock.lock();
    }
    lock.unlock();
    m_recorder->record({"quit", "", std::to_string(exit_code())});
    return {};
}

void HeadlessBackend::quit_impl() {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_wake.notify_all();
}

void HeadlessBackend::wake_main() {
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_wake.notify_all();
}

std::vector<std::string> HeadlessBackend::message_handler_names() const {
    std::vector<std::string> names;
    for (const auto& entry : script_message_handlers())
        names.push_back(entry->name);
    return names;
}

Result<std::unique_ptr<BackendWindow>>
HeadlessBackend::create_window_impl(const WindowSettings& config, const std::string& url) {
    auto w = std::make_unique<FakeWindow>(config.label);
    w->state.label = config.label;
    w->state.title = config.title;
    w->state.inner_width = static_cast<int>(config.width);
    w->state.inner_height = static_cast<int>(config.height);
    // The frame is added on both sides: an inner width of 800 with a frame of 5 gives an outer
    // width of 810.
    w->state.outer_width = w->state.inner_width + 2 * m_options.frame;
    w->state.outer_height = w->state.inner_height + 2 * m_options.frame;
    w->state.visible = config.visible;
    // A window created hidden never starts focused, even when the settings ask for focus.
    w->state.focused = config.visible && config.focus;
    w->state.decorated = config.decorations;
    w->state.resizable = config.resizable;
    w->state.maximized = config.maximized;
    w->state.fullscreen = config.fullscreen;
    w->url = url;
    m_recorder->record({"create_window", config.label, url});
    return std::unique_ptr<BackendWindow>(std::move(w));
}

void HeadlessBackend::show_impl(BackendWindow& window) {
    record("show", window);
    fake(window).state.visible = true;
}

void HeadlessBackend::unminimize_impl(BackendWindow& window) {
    record("unminimize", window);
    fake(window).state.minimized = false;
}

void HeadlessBackend::set_focus_impl(BackendWindow& window) {
    record("set_focus", window);
    fake(window).state.focused = true;
}

void HeadlessBackend::navigate_impl(BackendWindow& window, const std::string& url) {
    // Recorded before the host decides, so a refused navigation still appears in the record while
    // the window keeps its old address.
    record("navigate", window, url);
    // The web view would ask the navigation hooks before following; so does this one.
    if (host()->decide_navigation(window.label(), url) == NavigationDecision::Allow)
        fake(window).url = url;
}

void HeadlessBackend::eval_impl(BackendWindow& window, const std::string& script) {
    record("eval", window, script);
}

void HeadlessBackend::go_back_impl(BackendWindow& window) {
    record("go_back", window);
}

void HeadlessBackend::go_forward_impl(BackendWindow& window) {
    record("go_forward", window);
}

void HeadlessBackend::close_impl(BackendWindow& window) {
    record("close", window);
    forget_window(window.label()); // frees `window`
}

Result<std::string> HeadlessBackend::url_impl(BackendWindow& window) {
    record("url", window);
    return fake(window).url;
}

// Reading the state is recorded too, as is reading the address, so such queries show up among the
// operations.
WindowState HeadlessBackend::state_impl(BackendWindow& window) {
    record("state", window);
    return fake(window).state;
}

// Only the flag flips; the stored sizes stay as they were.
void HeadlessBackend::toggle_maximize_impl(BackendWindow& window) {
    record("toggle_maximize", window);
    auto& state = fake(window).state;
    state.maximized = !state.maximized;
}

void HeadlessBackend::toggle_devtools_impl(BackendWindow& window) {
    auto& w = fake(window);
    // Flipped before recording, so the argument tells the state after the toggle.
    w.devtools_open = !w.devtools_open;
    record("toggle_devtools", window, w.devtools_open ? "open" : "closed");
}

Result<Rect> HeadlessBackend::webview_bounds_impl(BackendWindow&) {
    return m_options.webview_bounds;
}

std::optional<Monitor> HeadlessBackend::current_monitor_impl(BackendWindow& window) {
    // The monitor holding the window's top-left corner; windows of this backend sit at the
    // origin unless a test placed them.
    const auto& state = fake(window).state;
    const int x = state.x.value_or(0), y = state.y.value_or(0);
    for (const auto& m : m_options.monitors) {
        // The right and bottom edges are exclusive: with two monitors 1920 wide side by side, x =
        // 1919 falls on the first and x = 1920 on the second. Where monitors overlap, the first
        // listed wins.
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height)
            return m;
    }
    return std::nullopt;
}

Result<void> HeadlessBackend::set_menu_impl(const Menu& menu) {
    // A configured failure returns before anything is recorded or stored, so the previous menu
    // stays in place.
    if (m_menu_failure)
        return make_error(*m_menu_failure);
    m_recorder->record({"set_menu", "", summarize(menu)});
    m_menu = menu;
    return {};
}

void HeadlessBackend::popup_menu_impl(BackendWindow& window, const MenuItem& menu,
                                      std::optional<std::pair<double, double>> at) {
    // Coordinates lose their fraction: a popup at 12.9, 30.2 with three entries is recorded as
    // "12,30 3 items".
    std::string where = at ? std::to_string(static_cast<long>(at->first)) + "," +
                                 std::to_string(static_cast<long>(at->second))
                           : "pointer";
    record("popup_menu", window, where + " " + std::to_string(menu.children.size()) + " items");
    m_popup = menu;
}

void HeadlessBackend::show_message_impl(BackendWindow* parent, const MessageBox& box,
                                        MessageDone done) {
    m_recorder->record({"message", parent ? parent->label() : "", box.heading});
    // Each message box uses up the next prepared answer, even when no callback was given; after
    // the last one, every box counts as dismissed.
    const auto answer = m_next_message_answer < m_options.message_answers.size()
                            ? m_options.message_answers[m_next_message_answer++]
                            : DialogAnswer::Dismissed;
    // The callback runs before this method returns, so the caller must be ready for the answer by
    // then.
    if (done)
        done(answer);
}

void HeadlessBackend::show_file_chooser_impl(BackendWindow* parent, const FileChooser& chooser,
                                             FileDone done) {
    m_recorder->record({"file_chooser", parent ? parent->label() : "", chooser.title.value_or("")});
    // File choosers step through their own list with their own index, independent of message
    // boxes; past its end the answer is empty.
    auto answer = m_next_file_answer < m_options.file_answers.size()
                      ? m_options.file_answers[m_next_file_answer++]
                      : std::nullopt;
    if (done)
        done(std::move(answer));
}

void HeadlessBackend::open_progress_impl(const std::string& id, const std::string&,
                                         const std::string& heading) {
    m_recorder->record({"open_progress", id, heading});
}

void HeadlessBackend::set_progress_impl(const std::string& id, std::optional<double> fraction) {
    // A missing fraction is recorded as "pulse"; a given one has six decimals, so 0.5 becomes
    // "0.500000".
    m_recorder->record({"set_progress", id, fraction ? std::to_string(*fraction) : "pulse"});
}

void HeadlessBackend::close_progress_impl(const std::string& id) {
    m_recorder->record({"close_progress", id, ""});
}

// The id goes to the host as given, without being looked up in the stored menu.
void HeadlessBackend::click_menu(const std::string& id) {
    assert_main_thread();
    host()->menu_event(id);
}

NavigationDecision HeadlessBackend::request_popup_navigation(const std::string& label,
                                                             const std::string& url,
                                                             PopupHandover handover) {
    assert_main_thread();
    return host()->decide_popup_navigation(label, url, handover);
}

NewWindowDecision HeadlessBackend::request_new_window(const std::string& label,
                                                      const std::string& url) {
    assert_main_thread();
    return host()->handle_new_window_request(label, url);
}

void HeadlessBackend::request_open_in_browser(const std::string& label, const std::string& url) {
    assert_main_thread();
    host()->open_in_browser(label, url);
}

NavigationDecision HeadlessBackend::request_navigation(const std::string& label,
                                                       const std::string& url) {
    assert_main_thread();
    NavigationDecision decision = host()->decide_navigation(label, url);
    if (decision == NavigationDecision::Allow) {
        // Looked up only after the host has decided, so a label with no window still gets the
        // decision and merely has no address to update.
        if (BackendWindow* window = find_window(label))
            fake(*window).url = url;
    }
    return decision;
}

ContentResponse HeadlessBackend::request_content(const std::string& uri) {
    assert_main_thread();
    return host()->serve_content(ContentRequest{uri});
}

bool HeadlessBackend::post_script_message(const std::string& name, const std::string& label,
                                          const std::string& message, Responder::Sink reply) {
    assert_main_thread();
    // The handler added last under a name is the one a web view would have bound.
    const auto& handlers = script_message_handlers();
    // Searched from the newest registration backwards. The reply sink is moved into the first
    // match, which is why the loop must return there; without a match the result is false and the
    // sink is never called.
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if ((*it)->name == name) {
            (*it)->handler(label, message, Responder(std::move(reply)));
            return true;
        }
    }
    return false;
}

void HeadlessBackend::show_own_page(const std::string& label) {
    assert_main_thread();
    host()->own_page_shown(label);
}

void HeadlessBackend::user_close(const std::string& label) {
    assert_main_thread();
    // Recorded only when a window was really removed, so closing an unknown label or closing twice
    // leaves no extra entry.
    if (!forget_window(label))
        return;
    m_recorder->record({"user_close", label, ""});
}

void HeadlessBackend::user_minimize(const std::string& label) {
    assert_main_thread();
    if (BackendWindow* window = find_window(label)) {
        // Minimising also takes the focus away, and unminimize_impl does not give it back; that
        // needs set_focus_impl.
        fake(*window).state.minimized = true;
        fake(*window).state.focused = false;
    }
}

} // namespace velto::kiln::headless
