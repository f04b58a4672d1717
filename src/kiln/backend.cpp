/*
 * Turns calls that name a window by label into calls on a backend's own window object, and keeps
 * the state those calls share. Window operations go through with_window, which answers an unknown
 * label with an error and otherwise runs one or more `*_impl` steps. Windows enter the registry in
 * create_window and leave it in forget_window, which also ends the loop once the registry is
 * empty. The exit code, the program's menu and the flag for a page's menu live across calls, so
 * the order of calls decides what run() returns and which menu is up. init comes first, because
 * without a host no window event is reported.
 */
#include "kiln/backend.h"

#include "base/main_thread.h"

#include <utility>

namespace velto::kiln {

namespace {

Error not_found(const std::string& label) {
    return Error(ErrorKind::NotFound, "window not found: " + label);
}

} // namespace

// Members go after the derived backend's destructor has finished, so windows still registered here
// would be destroyed with the toolkit side already gone. A backend empties the registry itself
// with drop_all_windows.
Backend::~Backend() = default;

// The answer type follows from `op`: one that returns nothing gives Result<void>, anything else is
// returned as it is and must therefore be a Result already, to have room for the lookup error. The
// return type is deduced, so this definition has to stay above its callers.
template<typename F> auto Backend::with_window(const std::string& label, F&& op) {
    assert_main_thread();
    using R = decltype(op(std::declval<BackendWindow&>()));
    using Answer = std::conditional_t<std::is_void_v<R>, Result<void>, R>;
    BackendWindow* window = find_window(label);
    if (!window)
        return Answer(std::unexpected(not_found(label)));
    if constexpr (std::is_void_v<R>) {
        op(*window);
        return Answer();
    } else {
        return Answer(op(*window));
    }
}

// ---- the event loop -------------------------------------------------------------------------

Result<void> Backend::init(BackendHost& host) {
    assert_main_thread();
    // Stored before init_impl runs, so that host() already works inside it. The pointer is not
    // owned: the host must outlive its use here.
    m_host = &host;
    return init_impl(host);
}

Result<int> Backend::run(std::function<void()> on_ready) {
    assert_main_thread();
    // Returns only when the loop has ended, which is why the exit code is read afterwards. A loop
    // that fails returns its error and no status.
    VELTO_TRY(run_impl(std::move(on_ready)));
    return exit_code();
}

void Backend::quit(int code) {
    assert_main_thread();
    // After quit(3), the last window going away calls quit(0) from forget_window; the code stays
    // 3, but quit_impl runs a second time and has to cope with that.
    if (!m_exit_code)
        m_exit_code = code;
    quit_impl();
}

void Backend::add_user_script(UserScript script) {
    assert_main_thread();
    m_scripts.push_back(std::move(script));
}

void Backend::add_script_message_handler(std::string name, ScriptWorld world,
                                         ScriptMessageHandler handler) {
    assert_main_thread();
    // Each entry has its own allocation: when the vector grows it moves the pointers, and the
    // entries keep their addresses.
    m_handlers.push_back(std::make_unique<const ScriptMessageHandlerEntry>(
        ScriptMessageHandlerEntry{std::move(name), std::move(world), std::move(handler)}));
}

Result<void> Backend::set_menu(const Menu& menu) {
    assert_main_thread();
    // Recorded before anything can return, so the menu is remembered even while a page's menu
    // hides it or when the toolkit refuses it. Success in the hidden case means recorded, not
    // shown.
    m_program_menu = menu;
    if (m_page_menu_shown)
        return {};
    return set_menu_impl(menu);
}

Result<void> Backend::set_page_menu(std::optional<Menu> menu) {
    assert_main_thread();
    if (menu) {
        // Set before the toolkit is asked: even if showing the page's menu fails, a later nullopt
        // still puts the program's menu back.
        m_page_menu_shown = true;
        return set_menu_impl(*menu);
    }
    // Clears the flag and tells whether a page's menu was up. A second nullopt in a row finds
    // false and leaves the toolkit alone.
    if (!std::exchange(m_page_menu_shown, false))
        return {};
    // A program that never set a menu gets an empty one, which replaces the page's items.
    return set_menu_impl(m_program_menu.value_or(Menu{}));
}

Result<void> Backend::popup_menu(const std::string& label, const MenuItem& menu,
                                 std::optional<std::pair<double, double>> at) {
    // popup_menu_impl reports no failure, so the one error a caller can see is the missing window.
    return with_window(label, [&](BackendWindow& window) -> Result<void> {
        popup_menu_impl(window, menu, at);
        return {};
    });
}

// ---- windows --------------------------------------------------------------------------------

Result<void> Backend::create_window(const WindowSettings& config, const std::string& url) {
    assert_main_thread();
    // Checked before the backend is asked, so a duplicate label never builds a second toolkit
    // window that would then have no place in the registry.
    if (m_windows.contains(config.label))
        return make_error("a window labelled `" + config.label + "` already exists");
    auto window = VELTO_TRY(create_window_impl(config, url));
    // Registered before the host is told, so the host can already use the label inside
    // window_created. If creation failed, the line above has returned and the registry is
    // unchanged.
    m_windows.emplace(config.label, std::move(window));
    if (m_host)
        m_host->window_created(config.label);
    return {};
}

Result<void> Backend::show(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { show_impl(w); });
}

Result<void> Backend::unminimize(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { unminimize_impl(w); });
}

Result<void> Backend::set_focus(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { set_focus_impl(w); });
}

Result<void> Backend::bring_forward(const std::string& label) {
    // One lookup serves all three steps, so they act on the same window.
    return with_window(label, [&](BackendWindow& w) {
        show_impl(w);
        unminimize_impl(w);
        set_focus_impl(w);
    });
}

Result<void> Backend::navigate(const std::string& label, const std::string& url) {
    return with_window(label, [&](BackendWindow& w) { navigate_impl(w, url); });
}

Result<void> Backend::eval(const std::string& label, const std::string& script) {
    return with_window(label, [&](BackendWindow& w) { eval_impl(w, script); });
}

Result<void> Backend::go_back(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { go_back_impl(w); });
}

Result<void> Backend::go_forward(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { go_forward_impl(w); });
}

Result<void> Backend::close(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { close_impl(w); });
}

Result<std::string> Backend::url(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { return url_impl(w); });
}

Result<WindowState> Backend::state(const std::string& label) {
    // state_impl returns a plain WindowState; the wrapping gives with_window a type that can also
    // carry the lookup error. current_monitor does the same.
    return with_window(label, [&](BackendWindow& w) { return Result<WindowState>(state_impl(w)); });
}

Result<void> Backend::toggle_maximize(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { toggle_maximize_impl(w); });
}

Result<void> Backend::toggle_devtools(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { toggle_devtools_impl(w); });
}

Result<Rect> Backend::webview_bounds(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) { return webview_bounds_impl(w); });
}

Result<std::optional<Monitor>> Backend::current_monitor(const std::string& label) {
    return with_window(label, [&](BackendWindow& w) {
        return Result<std::optional<Monitor>>(current_monitor_impl(w));
    });
}

BackendWindow* Backend::find_window(const std::string& label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

// The vector is a copy, so the registry may change while a caller walks it. The pointers do not
// own their windows and dangle once a window is freed.
std::vector<BackendWindow*> Backend::windows() const {
    std::vector<BackendWindow*> out;
    for (const auto& [label, window] : m_windows)
        out.push_back(window.get());
    return out;
}

std::unique_ptr<BackendWindow> Backend::forget_window(const std::string& label) {
    assert_main_thread();
    // The node keeps the window alive until the return, so `label` may be a reference to the
    // window's own label. With the entry already out, a lookup from window_destroyed finds nothing
    // and the label is free for a new window.
    auto node = m_windows.extract(label);
    if (node.empty())
        return nullptr;
    if (m_host)
        m_host->window_destroyed(label);
    // Tested after the host has been told: if the host opens a replacement window in
    // window_destroyed, the registry is not empty and the program goes on.
    if (m_windows.empty())
        quit(0);
    return std::move(node.mapped());
}

// ---- the display ----------------------------------------------------------------------------

std::vector<Monitor> Backend::monitors() {
    assert_main_thread();
    return monitors_impl();
}

std::optional<Monitor> Backend::primary_monitor() {
    assert_main_thread();
    if (auto primary = primary_monitor_impl())
        return primary;
    // Display servers that name no primary monitor: the first one stands in.
    auto all = monitors_impl();
    return all.empty() ? std::nullopt : std::optional(all.front());
}

std::optional<std::pair<double, double>> Backend::cursor_position() {
    assert_main_thread();
    return cursor_position_impl();
}

std::string Backend::theme() {
    assert_main_thread();
    return theme_impl();
}

// ---- dialogs --------------------------------------------------------------------------------

void Backend::show_message(const std::optional<std::string>& parent, const MessageBox& box,
                           MessageDone done) {
    assert_main_thread();
    show_message_impl(parent ? find_window(*parent) : nullptr, box, std::move(done));
}

void Backend::show_notice(const std::optional<std::string>& label, const std::string& text) {
    assert_main_thread();
    BackendWindow* window = label ? find_window(*label) : nullptr;
    // Registry order is label order: with windows `about` and `main`, a notice for a label that is
    // gone lands in `about`.
    if (!window) {
        const auto all = windows();
        window = all.empty() ? nullptr : all.front();
    }
    if (window)
        show_notice_impl(*window, text);
}

void Backend::show_file_chooser(const std::optional<std::string>& parent,
                                const FileChooser& chooser, FileDone done) {
    assert_main_thread();
    show_file_chooser_impl(parent ? find_window(*parent) : nullptr, chooser, std::move(done));
}

void Backend::open_progress(const std::string& id, const std::string& title,
                            const std::string& heading) {
    assert_main_thread();
    open_progress_impl(id, title, heading);
}

void Backend::set_progress(const std::string& id, std::optional<double> fraction) {
    assert_main_thread();
    set_progress_impl(id, fraction);
}

void Backend::close_progress(const std::string& id) {
    assert_main_thread();
    close_progress_impl(id);
}

} // namespace velto::kiln
