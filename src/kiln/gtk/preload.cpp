#include "kiln/gtk/preload.h"

#include "base/log.h"
#include "base/process.h"
#include "kiln/gtk/signal.h"

#include <algorithm>
#include <utility>

namespace velto::kiln::gtk {

namespace {

bool is_http(const char* uri) {
    return g_str_has_prefix(uri, "https:") || g_str_has_prefix(uri, "http:");
}

const char* navigation_uri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// Whether the keyboard focus of the window is in `view`.
bool has_focus(WebKitWebView* view) {
    GtkRoot* root = view ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    return focus && (focus == GTK_WIDGET(view) || gtk_widget_is_ancestor(focus, GTK_WIDGET(view)));
}

} // namespace

StartPagePreload::StartPagePreload(WebKitWebView* start_view, std::string start_url,
                                   std::string target, Wire wire, Shown shown)
    : m_start_url(std::move(start_url)), m_target(std::move(target)), m_wire(std::move(wire)),
      m_shown(std::move(shown)) {
    // The second view lies under the start page rather than beside it in a stack: hidden behind
    // it, it still has the window's size, so the web application lays itself out (and reads
    // its viewport at `load`) at the size it will be shown at, not at none.
    m_stack = GTK_WIDGET(g_object_ref_sink(gtk_overlay_new()));
    gtk_widget_set_hexpand(m_stack, TRUE);
    gtk_widget_set_vexpand(m_stack, TRUE);
    m_start = WEBKIT_WEB_VIEW(g_object_ref(start_view));
    watch_start();
    gtk_overlay_add_overlay(GTK_OVERLAY(m_stack), GTK_WIDGET(m_start));
}

StartPagePreload::~StartPagePreload() {
    for (auto& [view, id] : m_handlers)
        g_signal_handler_disconnect(view, id);
    m_handlers.clear();
    if (m_held) {
        webkit_policy_decision_ignore(m_held);
        g_object_unref(m_held);
    }
    if (m_start)
        g_object_unref(m_start);
    if (m_next)
        g_object_unref(m_next);
    if (m_left)
        g_object_unref(m_left);
    g_object_unref(m_stack);
}

WebKitWebView* StartPagePreload::new_view(WebKitWebView* model, Process process) {
    // The same settings, scripts, message handlers and network session as the model: cookies,
    // the HTTP cache and open connections are shared, so the second view's request is the one the
    // start page's navigation would have made. A related view also runs in the model's web
    // process (and takes its network session and context from it).
    GtkWidget* view =
        process == Process::Shared
            ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", model, "settings",
                                      webkit_web_view_get_settings(model), "user-content-manager",
                                      webkit_web_view_get_user_content_manager(model), nullptr))
            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings",
                                      webkit_web_view_get_settings(model), "user-content-manager",
                                      webkit_web_view_get_user_content_manager(model),
                                      "network-session", webkit_web_view_get_network_session(model),
                                      "web-context", webkit_web_view_get_context(model), nullptr));
    gtk_widget_set_hexpand(view, TRUE);
    gtk_widget_set_vexpand(view, TRUE);
    return WEBKIT_WEB_VIEW(g_object_ref_sink(view));
}

// After the window's own handlers: a navigation they deny never reaches ours.
void StartPagePreload::watch_start() {
    m_handlers.emplace_back(
        m_start, connect<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>(
                     m_start, "decide-policy",
                     [this](WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type) -> gboolean {
                         return on_start_decision(decision, type) ? TRUE : FALSE;
                     }));
}

void StartPagePreload::start() {
    WebKitWebView* first = m_start;
    prepare_target(first);
    open_start_page();
    drop_view(first);
}

// The start page goes into a view that shares the second view's web process, so one process
// starts instead of two side by side (on two cores the two slowed each other by about 0.4 s
// before the check could go out). The second view's navigation was placed in that process
// while the process had committed nothing, so WebKit keeps it there when it goes on: one web
// process from the first frame to the web application's page.
void StartPagePreload::open_start_page() {
    m_start = new_view(m_next, Process::Shared);
    m_wire(m_start);
    watch_start();
    gtk_overlay_add_overlay(GTK_OVERLAY(m_stack), GTK_WIDGET(m_start));
    m_shown(m_start);
    webkit_web_view_load_uri(m_start, m_start_url.c_str());
}

// Our handlers speak for the second view only: a view that is not the second view (the one Back
// left, while it waits) must not move the start page on with its loads.
void StartPagePreload::watch_target(WebKitWebView* view) {
    m_handlers.emplace_back(
        view, connect<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>(
                  view, "decide-policy",
                  [this](WebKitWebView*, WebKitPolicyDecision* decision,
                         WebKitPolicyDecisionType type) -> gboolean {
                      return on_target_decision(decision, type) ? TRUE : FALSE;
                  }));
    m_handlers.emplace_back(
        view, connect<void, WebKitWebView*, WebKitLoadEvent>(
                  view, "load-changed",
                  [this](WebKitWebView*, WebKitLoadEvent event) { on_target_load(event); }));
    m_handlers.emplace_back(
        view,
        connect<gboolean, WebKitWebView*, WebKitLoadEvent, char*, GError*>(
            view, "load-failed",
            [this](WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error) -> gboolean {
                on_target_failed(failing_uri, error);
                return FALSE; // WebKit's error page, as the start page's view would show
            }));
    m_handlers.emplace_back(view, connect<void, WebKitWebView*, WebKitWebProcessTerminationReason>(
                                      view, "web-process-terminated",
                                      [this](WebKitWebView*, WebKitWebProcessTerminationReason) {
                                          on_target_terminated();
                                      }));
}

void StartPagePreload::unwatch(WebKitWebView* view) {
    std::erase_if(m_handlers, [view](const auto& handler) {
        if (handler.first != view)
            return false;
        g_signal_handler_disconnect(view, handler.second);
        return true;
    });
}

void StartPagePreload::prepare_target(WebKitWebView* model) {
    m_phase = Phase::Waiting;
    m_next = new_view(model, Process::Own);
    // Before the window's handlers, so that the first navigation is held before anything decides.
    watch_target(m_next);
    m_wire(m_next);
    // Not drawn until it is shown: covered by the start page, its frames would be wasted work.
    gtk_widget_set_opacity(GTK_WIDGET(m_next), 0.0);
    // Not even mapped while its navigation is held: it has no document yet, and mapped, WebKit
    // would paint its empty page into full-size frames that this process copies in just as the
    // start page asks it for its files. Unmapped it is still allocated the window's size, which
    // the application's page reads as it loads.
    gtk_widget_set_child_visible(GTK_WIDGET(m_next), FALSE);
    gtk_overlay_set_child(GTK_OVERLAY(m_stack), GTK_WIDGET(m_next));
    webkit_web_view_load_uri(m_next, m_target.c_str());
}

bool StartPagePreload::on_target_decision(WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type) {
    if (m_phase != Phase::Waiting || m_held ||
        type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return false;
    // Undecided, the navigation waits in a web process that is up and has committed nothing, so
    // WebKit will not swap processes for it; no request has been sent.
    m_held = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    return true;
}

bool StartPagePreload::on_start_decision(WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type) {
    // The start page has no frames: a navigation action of its view is the page leaving.
    if (m_phase == Phase::Arrived || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return false;
    const char* uri = navigation_uri(decision);
    if (!uri || !is_http(uri))
        return false;
    if (m_sent) {
        // The window is on its way where the program sent it; the start page's check, answering
        // now, would send it to the web application's first page and lose the hand-over.
        log::debug("preload", "the start page's navigation is dropped: the window is on its way");
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (m_phase != Phase::Waiting)
        return false;
    std::string target = uri;
    webkit_policy_decision_ignore(decision);
    move_to(target);
    return true;
}

void StartPagePreload::release_held(Held what) {
    if (!m_held)
        return;
    WebKitPolicyDecision* held = std::exchange(m_held, nullptr);
    if (what == Held::Use)
        webkit_policy_decision_use(held);
    else
        webkit_policy_decision_ignore(held);
    g_object_unref(held);
}

bool StartPagePreload::navigate(const std::string& uri) {
    if (m_phase == Phase::Arrived || !m_next || !is_http(uri.c_str()))
        return false;
    m_sent = true;
    move_to(uri);
    return true;
}

void StartPagePreload::move_to(const std::string& uri) {
    // A load the second view is making now is replaced; its cancellation is no sign that the
    // start page stays.
    if (m_phase == Phase::Moving && !m_held)
        m_superseded = m_moving_to;
    m_phase = Phase::Moving;
    m_moving_to = uri;
    // Mapped before its navigation goes on, so that the application's document is visible
    // (`document.visibilityState`) from its first script, as it would be in one view.
    gtk_widget_set_child_visible(GTK_WIDGET(m_next), TRUE);
    const char* held_uri = m_held ? navigation_uri(m_held) : nullptr;
    if (held_uri && uri == held_uri) {
        // Already decided by the window's handlers for the start page's navigation.
        release_held(Held::Use);
        return;
    }
    // Elsewhere, or the held navigation is gone: the second view loads it now, through the
    // window's handlers like any navigation.
    release_held(Held::Ignore);
    webkit_web_view_load_uri(m_next, uri.c_str());
}

void StartPagePreload::on_target_load(WebKitLoadEvent event) {
    if (m_phase == Phase::Moving && event == WEBKIT_LOAD_COMMITTED)
        arrive();
    if (m_phase == Phase::Arrived && event == WEBKIT_LOAD_FINISHED &&
        !std::exchange(m_settled, true)) {
        // Start-up has freed what it built and no longer needs (the views made and dropped on
        // the way, the start page's, its served files), mostly below blocks that live on, where
        // malloc keeps it: 3.6 MiB of this process 2 s after load (measured). Once the page has
        // loaded and the loop is idle, it goes back to the system.
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer) -> gboolean {
                release_free_memory();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }
}

void StartPagePreload::on_target_failed(const char* failing_uri, GError* error) {
    if (m_phase != Phase::Moving)
        return;
    // Cancelled (a redirect the window denied, a download): the start page stays, as it would in
    // one view, and its next navigation is taken over again.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        (error && error->domain == WEBKIT_POLICY_ERROR)) {
        if (!m_superseded.empty() && failing_uri && m_superseded == failing_uri) {
            m_superseded.clear(); // the load that replaced it goes on
            return;
        }
        m_phase = Phase::Waiting;
        m_sent = false;
        m_superseded.clear();
        return;
    }
    arrive(); // WebKit shows its error page in the second view
}

void StartPagePreload::on_target_terminated() {
    // A held navigation dies with its process; the start page's navigation will load anew.
    if (m_phase == Phase::Waiting)
        release_held(Held::Ignore);
}

void StartPagePreload::drop_view(WebKitWebView*& view) {
    if (!view)
        return;
    unwatch(view);
    // A second view that has taken its place as the overlay's child has unparented it already.
    if (gtk_widget_get_parent(GTK_WIDGET(view)) == m_stack) {
        if (gtk_overlay_get_child(GTK_OVERLAY(m_stack)) == GTK_WIDGET(view))
            gtk_overlay_set_child(GTK_OVERLAY(m_stack), nullptr);
        else
            gtk_overlay_remove_overlay(GTK_OVERLAY(m_stack), GTK_WIDGET(view));
    }
    // The stack's reference and ours were the last: the view goes, and with it its web process.
    g_object_unref(std::exchange(view, nullptr));
}

void StartPagePreload::arrive() {
    m_phase = Phase::Arrived;
    m_sent = false;
    m_superseded.clear();
    m_settled = false;
    const bool focused = has_focus(m_start);
    gtk_widget_set_opacity(GTK_WIDGET(m_next), 1.0); // uncovered when the start page goes below
    m_shown(m_next);
    if (focused)
        gtk_widget_grab_focus(GTK_WIDGET(m_next));
    drop_view(m_start);
    // The start page's navigation has replaced the entry that Forward would have gone to.
    drop_view(m_left);
}

bool StartPagePreload::back_to_start() {
    if (m_phase != Phase::Arrived || !m_next || webkit_web_view_can_go_back(m_next))
        return false;
    const bool focused = has_focus(m_next);
    WebKitWebView* left = std::exchange(m_next, nullptr);
    unwatch(left);
    // Taking its place as the overlay's child, the new second view takes it out of the window.
    prepare_target(left);
    open_start_page();
    if (focused)
        gtk_widget_grab_focus(GTK_WIDGET(m_start));
    // Kept, page and history, for Forward. Its web process stays with it meanwhile.
    drop_view(m_left);
    m_left = left;
    return true;
}

bool StartPagePreload::forward_to_application() {
    if (m_phase != Phase::Waiting || !m_left || !m_start)
        return false;
    const bool focused = has_focus(m_start);
    release_held(Held::Ignore);
    WebKitWebView* prepared = std::exchange(m_next, std::exchange(m_left, nullptr));
    watch_target(m_next);
    gtk_widget_set_opacity(GTK_WIDGET(m_next), 1.0);
    gtk_widget_set_child_visible(GTK_WIDGET(m_next), TRUE);
    // In the prepared view's place, under the start page until that goes.
    gtk_overlay_set_child(GTK_OVERLAY(m_stack), GTK_WIDGET(m_next));
    m_phase = Phase::Arrived;
    m_shown(m_next);
    if (focused)
        gtk_widget_grab_focus(GTK_WIDGET(m_next));
    drop_view(prepared);
    drop_view(m_start);
    return true;
}

} // namespace velto::kiln::gtk
