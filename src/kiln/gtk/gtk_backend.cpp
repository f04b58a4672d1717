/*
 * Carries out window, web view and display operations with GTK 4 and WebKitGTK, and with Xlib
 * where only X11 has the answer. init_impl creates the application object and the menu bar,
 * run_impl enters GApplication's loop, and the activate signal leads to on_activate, which
 * installs shortcuts and then calls the ready callback. Window methods reach their widgets through
 * entry_of. The activate handler and the wake-up callback hold a shared token instead of the
 * backend itself, and the destructor clears the token's pointer so that a late call does nothing.
 */
#include "kiln/gtk/gtk_backend.h"
#include "kiln/gtk/gtk_backend_class.h"
#include "kiln/gtk/gtk_browser_keys.h"
#include "kiln/gtk/gtk_zoom.h"
#include "kiln/gtk/window_icon.h"
#include "kiln/gtk/x11_frame.h"

#include "base/main_thread.h"
#include "kiln/gtk/signal.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <X11/Xlib.h>
// Xlib's macro would otherwise replace MenuRole::None.
#undef None

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

namespace {

// GDK gives monitor geometry in logical pixels, so everything is multiplied by the monitor's
// scale: 1280 by 720 at scale 2 becomes 2560 by 1440. The result holds copies only and stays valid
// after the GdkMonitor is released.
Monitor describe(GdkMonitor* monitor) {
    Monitor out;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* connector = gdk_monitor_get_connector(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // The connector name is preferred, then the model; either may be null, and with neither the
    // name is empty.
    out.name = connector ? connector : model ? model : "";
    out.scale_factor = scale;
    out.x = area.x * scale;
    out.y = area.y * scale;
    out.width = area.width * scale;
    out.height = area.height * scale;
    // Starts as the full geometry, which stays the answer on Wayland, since only the X11 call
    // narrows it to the area left free by panels.
    GdkRectangle work = area;
    if (GDK_IS_X11_MONITOR(monitor))
        gdk_x11_monitor_get_workarea(monitor, &work);
    out.work_x = work.x * scale;
    out.work_y = work.y * scale;
    out.work_width = work.width * scale;
    out.work_height = work.height * scale;
    return out;
}

} // namespace

// Destroy notifier for a token passed as callback data. It frees one heap-allocated shared_ptr,
// and the Token itself lives on while others hold it.
void delete_token(gpointer data) {
    delete static_cast<std::shared_ptr<Token>*>(data);
}

// --- lifecycle -------------------------------------------------------------------------------

GtkBackend::~GtkBackend() {
    assert_main_thread();
    // Cleared first, so a callback that fires during the teardown below, or is still queued after
    // it, finds no backend.
    m_token->backend = nullptr;
    for (BackendWindow* window : windows()) {
        auto& entry = entry_of(*window);
        // Detached before the destroy call, because gtk_window_destroy can run signal handlers
        // while this object is half gone. The entries themselves are dropped only after the loop,
        // which still reads them.
        entry.backend = nullptr;
        gtk_window_destroy(entry.window);
    }
    drop_all_windows();
    // Both pointers may be null when init_impl never ran or failed early.
    if (m_app)
        g_object_unref(m_app);
    if (m_menubar)
        g_object_unref(m_menubar);
}

Result<void> GtkBackend::init_impl(BackendHost&) {
    // Before GTK initialises: the program name becomes both halves of the X11 window's WM_CLASS,
    // so the window matches the desktop entry named after the application id, as on Wayland.
    if (!m_options.application_id.empty())
        g_set_prgname(m_options.application_id.c_str());
    // Single instance is our own socket service, not D-Bus uniqueness.
    m_app = gtk_application_new(m_options.application_id.empty() ? nullptr
                                                                 : m_options.application_id.c_str(),
                                G_APPLICATION_NON_UNIQUE);
    if (!m_app)
        return make_error("cannot create the GTK application");
    // The handler owns a copy of the token rather than this, so it stays harmless if the
    // application object outlives the backend.
    connect<void, GApplication*>(m_app, "activate", [token = m_token](GApplication*) {
        if (token->backend)
            token->backend->on_activate();
    });
    // Created before the loop starts because on_activate hands it to the application. This
    // reference is the backend's own, released in the destructor.
    m_menubar = g_menu_new();
    return {};
}

Result<void> GtkBackend::run_impl(std::function<void()> on_ready) {
    // Must be stored before the loop is entered, since activate, which leads to the callback, is
    // emitted inside g_application_run.
    m_on_ready = std::move(on_ready);
    // No arguments: GApplication must not interpret ours.
    int status = g_application_run(G_APPLICATION(m_app), 0, nullptr);
    // GApplication's own failure (it could not start) is the status, unless the program quit
    // with one first.
    if (status != 0)
        quit(status);
    return {};
}

void GtkBackend::on_activate() {
    // GApplication can emit activate more than once; the exchange lets only the first one install
    // the actions and call the ready callback.
    if (std::exchange(m_ready_called, true))
        return;
    install_role_actions();
    install_browser_accels(m_app);
    install_zoom_accels(m_app);
    install_window_icon();
    gtk_application_set_menubar(m_app, G_MENU_MODEL(m_menubar));
    if (m_on_ready)
        m_on_ready();
}

// Makes g_application_run return in run_impl. Windows are not destroyed by this; the destructor
// does that.
void GtkBackend::quit_impl() {
    g_application_quit(G_APPLICATION(m_app));
}

// Each wake-up gets its own heap copy of the token, which delete_token frees when the source is
// removed. The callback runs on the main thread, where the destructor must run too, so the backend
// cannot disappear between the check and drain.
void GtkBackend::wake_main() {
    // Any thread. g_idle_add is thread-safe; sources of equal priority run in the order they
    // were added, and the host's own queue keeps issue order in any case.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // drain_main_queue catches what each posted closure throws.
            if (GtkBackend* backend = (*static_cast<std::shared_ptr<Token>*>(data))->backend)
                backend->drain();
            // One wake-up drains once; keeping the source would call drain again on each idle turn
            // of the loop.
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Token>(m_token), delete_token);
}

// --- windows (built in gtk_windows.cpp) ------------------------------------------------------

void GtkBackend::show_impl(BackendWindow& window) {
    gtk_widget_set_visible(GTK_WIDGET(entry_of(window).window), TRUE);
}

void GtkBackend::unminimize_impl(BackendWindow& window) {
    gtk_window_unminimize(entry_of(window).window);
}

void GtkBackend::set_focus_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
    // Presenting raises the window, but keyboard focus inside it may rest on another widget, so
    // the web view takes it explicitly and keys reach the page.
    gtk_window_present(entry.window);
    gtk_widget_grab_focus(GTK_WIDGET(entry.web_view));
}

void GtkBackend::navigate_impl(BackendWindow& window, const std::string& url) {
    // While the start page shows, the view prepared for the web application takes the
    // navigation, and the start page no longer sends the window anywhere itself.
    if (auto& preload = entry_of(window).preload; preload && preload->navigate(url))
        return;
    webkit_web_view_load_uri(entry_of(window).web_view, url.c_str());
}

void GtkBackend::eval_impl(BackendWindow& window, const std::string& script) {
    // Runs in the page's own script world, since no world name is given. There is no callback
    // either, so the script's result and its errors are dropped.
    webkit_web_view_evaluate_javascript(entry_of(window).web_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The shown view's own history first; past its ends, the entries the start page keeps outside it:
// the start page before the web application's first page, and that page again after the start
// page it was left for.
void GtkBackend::go_back_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
    if (webkit_web_view_can_go_back(entry.web_view))
        webkit_web_view_go_back(entry.web_view);
    else if (entry.preload)
        entry.preload->back_to_start();
}

void GtkBackend::go_forward_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
    if (webkit_web_view_can_go_forward(entry.web_view))
        webkit_web_view_go_forward(entry.web_view);
    else if (entry.preload)
        entry.preload->forward_to_application();
}

void GtkBackend::close_impl(BackendWindow& window) {
    // Sends a close request that a handler may still refuse, unlike the gtk_window_destroy of the
    // destructor.
    gtk_window_close(entry_of(window).window);
}

Result<std::string> GtkBackend::url_impl(BackendWindow& window) {
    // Null before anything has been loaded. The string belongs to the web view, so the caller gets
    // a copy.
    const char* uri = webkit_web_view_get_uri(entry_of(window).web_view);
    if (!uri)
        return make_error(ErrorKind::NotFound, "the web view has no URL");
    return std::string(uri);
}

// Fills a snapshot in logical pixels, which the command set multiplies back to physical ones.
// Position and frame size come only from X11; elsewhere the position stays unset and the outer
// size equals the inner size.
WindowState GtkBackend::state_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
    WindowState s;
    s.label = entry.label();
    const char* title = gtk_window_get_title(entry.window);
    s.title = title ? title : "";
    GtkWidget* widget = GTK_WIDGET(entry.window);
    s.inner_width = gtk_widget_get_width(widget);
    s.inner_height = gtk_widget_get_height(widget);
    // The starting value, kept unless the X11 frame extents below add the window manager's border.
    s.outer_width = s.inner_width;
    s.outer_height = s.inner_height;
    s.scale_factor = gtk_widget_get_scale_factor(widget);
    s.visible = gtk_widget_get_visible(widget);
    s.maximized = gtk_window_is_maximized(entry.window);
    s.fullscreen = gtk_window_is_fullscreen(entry.window);
    s.focused = gtk_window_is_active(entry.window);
    s.decorated = gtk_window_get_decorated(entry.window);
    s.resizable = gtk_window_get_resizable(entry.window);
    // Null until the window is realized. The minimized flag, the position and the frame then keep
    // their initial values.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface && GDK_IS_TOPLEVEL(surface))
        s.minimized =
            (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (surface && GDK_IS_X11_SURFACE(surface) && GDK_IS_X11_DISPLAY(display)) {
        Display* xdisplay = gdk_x11_display_get_xdisplay(display);
        const ::Window xid = gdk_x11_surface_get_xid(surface);
        ::Window child = 0;
        int x = 0, y = 0;
        // Translates the surface's own corner into root window coordinates. X11 counts device
        // pixels, so they are divided by the scale: 300 at scale 2 is stored as 150. On failure
        // the position stays unset rather than zero.
        if (XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &x, &y,
                                  &child)) {
            s.x = static_cast<int>(x / s.scale_factor);
            s.y = static_cast<int>(y / s.scale_factor);
        }
        if (auto frame = x11_frame_extents(xdisplay, xid)) {
            const auto& [left, right, top, bottom] = *frame;
            // The extents are device pixels as well: borders of 10 on the left and right at scale
            // 2 add 10 logical pixels to the width.
            s.outer_width += static_cast<int>((left + right) / s.scale_factor);
            s.outer_height += static_cast<int>((top + bottom) / s.scale_factor);
        }
    }
    return s;
}

// Only a request to the window manager, which may carry it out later or not at all, so a state
// read straight afterwards can still show the old value.
void GtkBackend::toggle_maximize_impl(BackendWindow& window) {
    GtkWindow* w = entry_of(window).window;
    if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
    else
        gtk_window_maximize(w);
}

void GtkBackend::toggle_devtools_impl(BackendWindow& window) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(entry_of(window).web_view);
    // The inspector has a web view of its own only while it is open, so this serves as the test
    // for whether to close or show it.
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

Result<Rect> GtkBackend::webview_bounds_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
    graphene_rect_t bounds;
    // Measured relative to the window, so the origin shows how far other widgets push the view in.
    // The call fails when the two widgets share no common ancestor.
    if (!gtk_widget_compute_bounds(GTK_WIDGET(entry.web_view), GTK_WIDGET(entry.window), &bounds))
        return make_error(ErrorKind::NotFound, "web view not found: " + entry.label());
    // Graphene works in floats; rounding turns a height of 36.6 into 37, where a bare cast would
    // give 36.
    return Rect{static_cast<int>(std::lround(bounds.origin.x)),
                static_cast<int>(std::lround(bounds.origin.y)),
                static_cast<int>(std::lround(bounds.size.width)),
                static_cast<int>(std::lround(bounds.size.height))};
}

// --- the display -----------------------------------------------------------------------------

std::vector<Monitor> GtkBackend::monitors_impl() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return out;
    // The list belongs to the display and is not released here, whereas each item fetched from it
    // comes with a reference that must be dropped.
    GListModel* list = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(list, i));
        out.push_back(describe(monitor));
        g_object_unref(monitor);
    }
    return out;
}

// Wayland has no notion of a primary monitor, so only X11 can answer; nullopt reaches the page as
// null.
std::optional<Monitor> GtkBackend::primary_monitor_impl() {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_X11_DISPLAY(display)) {
        if (GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display))
            return describe(primary);
    }
    return std::nullopt;
}

std::optional<Monitor> GtkBackend::current_monitor_impl(BackendWindow& window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(entry_of(window).window));
    if (!surface)
        return std::nullopt;
    // Borrowed from the display, so there is no unref here, unlike for the items in monitors_impl.
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
    return monitor ? std::optional(describe(monitor)) : std::nullopt;
}

std::optional<std::pair<double, double>> GtkBackend::cursor_position_impl() {
    GdkDisplay* display = gdk_display_get_default();
    // Only X11 tells where the pointer is outside our own windows.
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    ::Window root = DefaultRootWindow(x), root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    // Fails when the pointer is on another X screen. The root coordinates are device pixels
    // already and are returned without scaling.
    if (!XQueryPointer(x, root, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask))
        return std::nullopt;
    return std::pair<double, double>(root_x, root_y);
}

std::string GtkBackend::theme_impl() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return "light";
    gboolean prefer_dark = FALSE;
    char* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // Either sign is enough: the application-wide preference, or a theme name such as
    // Adwaita-dark. The match is case-sensitive, and it must come before g_free, since
    // g_object_get returned an allocated copy of the name.
    const bool dark_name = name && std::strstr(name, "-dark") != nullptr;
    g_free(name);
    return prefer_dark || dark_name ? "dark" : "light";
}

// --- navigation ------------------------------------------------------------------------------

bool GtkBackend::decide(WindowEntry* entry, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type) {
    // Navigation actions of every frame (the web view reports iframes here too, and redirects),
    // and new-window requests from links. Responses are not navigations: a download is decided
    // there, and is never submitted to the hooks.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;
    // The cast is valid only after the type check above, because a response decision is an object
    // of another class.
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri)
        return false;
    // A new-window link: a second window goes on to "create" (gtk_new_windows.cpp).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Returning false lets WebKit go on and ask for a new view. For the host's other answers
        // the request is dropped here and WebKit opens nothing.
        if (host()->handle_new_window_request(entry->label(), uri) ==
            NewWindowDecision::ChildWindow)
            return false;
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (host()->decide_navigation(entry->label(), uri) == NavigationDecision::Deny) {
        // Returning true tells WebKit that the decision has been made, so it must come together
        // with this call; without it the navigation would be left hanging.
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false; // WebKit's default handling
}

std::unique_ptr<Backend> make_backend(Options options) {
    return std::make_unique<GtkBackend>(std::move(options));
}

} // namespace velto::kiln::gtk
