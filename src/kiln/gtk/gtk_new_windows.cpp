// A page's requests for a new window: script (window.open), new-window links and "Open Link in New
// Window". The host decides and hands over (BackendHost::handle_new_window_request): a page of the
// application opens in a second window that shares the page's web session, so that
// window.opener, postMessage and window.close() work as the page's sign-in and share pop-ups
// expect; everything else is handed elsewhere by the host or refused, and the page stays.
//
// A second window is a window of its own, "popup-N". WebKitGTK builds a pop-up from its opener's
// configuration whatever view it is given, so the pop-up runs the opener's page scripts and can
// post to the opener's message handlers; the relay therefore asks, through the content scheme,
// which handler is its window's, and the pop-up gets handlers of its own that report its label
// (the access scope grants nothing to a window that is not `main`, and what its documents do
// never touches the opener's). Every navigation in it passes the new-window rule as well as the
// navigation policy: it never shows what window.open could not have opened. It opens its own
// pop-ups the same way, closes with the page's window.close(), and goes when the window that
// opened it goes.

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include "base/log.h"

#include <algorithm>
#include <string>

namespace velto::kiln::gtk {

namespace {

std::string request_uri(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

void wire_child(WebKitWebView* child, GtkWindow* opener_window, PageSetup setup);

std::string next_popup_label() {
    static unsigned count = 0;
    return "popup-" + std::to_string(++count);
}

GtkWidget* create_child(WebKitWebView* web_view, WebKitNavigationAction* action,
                        const PageSetup& setup) {
    BackendHost* host = setup.host();
    if (!host)
        return nullptr;
    std::string uri = request_uri(action);
    if (uri.empty())
        uri = "about:blank";
    if (host->handle_new_window_request(setup.label, uri) != NewWindowDecision::ChildWindow)
        return nullptr;
    // "related-view" puts the child into the opener's web process and session: without it
    // window.opener would be null and the pop-up could not report back. The child's page also
    // takes the opener's content manager then, whatever is given here (tested on 2.50).
    auto* child =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", web_view, "settings",
                                     webkit_web_view_get_settings(web_view), nullptr));
    auto* content = static_cast<WebKitUserContentManager*>(
        g_object_get_data(G_OBJECT(web_view), kPageContentKey));
    PageSetup child_setup = setup;
    child_setup.label = next_popup_label();
    mark_page_view(child, handler_suffix(child_setup.label), content);
    if (content && child_setup.bind_messages) {
        auto* unbind =
            new std::function<void()>(child_setup.bind_messages(content, child_setup.label));
        g_object_set_data_full(G_OBJECT(child), "kiln-unbind-messages", unbind, [](gpointer data) {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
        });
    }
    log::debug("gtk", "window " + setup.label + " opens " + child_setup.label + ": " + uri);
    auto* opener_window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(web_view)));
    wire_child(child, opener_window, std::move(child_setup));
    return GTK_WIDGET(child);
}

void wire_child(WebKitWebView* child, GtkWindow* opener_window, PageSetup setup) {
    // The opener's window, weakly: the child is shown only while it exists.
    GWeakRef* opener = g_new0(GWeakRef, 1);
    g_weak_ref_init(opener, opener_window);
    g_object_set_data_full(G_OBJECT(child), "velto-opener", opener, [](gpointer data) {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        g_free(data);
    });
    const std::string app_name = setup.app_name;
    connect<void, WebKitWebView*>(child, "ready-to-show", [app_name](WebKitWebView* view) {
        auto* weak = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(view), "velto-opener"));
        // Closed before it was ready (its page went to the browser): nothing to show.
        if (g_object_get_data(G_OBJECT(view), "kiln-closed"))
            return;
        auto* parent = weak ? GTK_WINDOW(g_weak_ref_get(weak)) : nullptr;
        if (!parent)
            return; // the opener's window went first: nothing to show the pop-up on
        GtkWidget* window = gtk_window_new();
        gtk_window_set_title(GTK_WINDOW(window), app_name.c_str());
        // The pop-up belongs to the window that opened it: on top of it, and closed with it, so
        // that closing the main window still ends the program.
        gtk_window_set_transient_for(GTK_WINDOW(window), parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
        int width = 0, height = 0;
        WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(properties, &geometry);
        // A page may ask for any size; keep it between a usable minimum and the opener's size.
        const int max_width = std::max(gtk_widget_get_width(GTK_WIDGET(parent)), 640);
        const int max_height = std::max(gtk_widget_get_height(GTK_WIDGET(parent)), 480);
        width = geometry.width > 0 ? std::clamp(geometry.width, 320, max_width) : 800;
        height = geometry.height > 0 ? std::clamp(geometry.height, 240, max_height) : 600;
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        gtk_window_set_child(GTK_WINDOW(window),
                             link_status_overlay(GTK_WINDOW(window), GTK_WIDGET(view)));
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(GTK_WIDGET(view));
        g_object_unref(parent);
    });
    // The page's window.close().
    connect<void, WebKitWebView*>(child, "close", [](WebKitWebView* view) {
        g_object_set_data(G_OBJECT(view), "kiln-closed", GINT_TO_POINTER(1));
        if (auto* root = gtk_widget_get_root(GTK_WIDGET(view)); root && GTK_IS_WINDOW(root))
            gtk_window_destroy(GTK_WINDOW(root));
    });
    const std::string label = setup.label;
    connect<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>(
        child, "decide-policy",
        [host = setup.host, label](WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type) -> gboolean {
            if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                return FALSE;
            BackendHost* h = host();
            const std::string uri =
                request_uri(webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
            if (!h || uri.empty()) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                if (h->handle_new_window_request(label, uri) == NewWindowDecision::ChildWindow)
                    return FALSE; // on to "create"
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // Not only the first page: an empty pop-up that script sends to another site is
            // handled as window.open of that site would have been (BackendHost). The web view
            // does not say which frame navigates; a frame of the pop-up's page or its script,
            // without the user, gets no further than the navigation hooks let it.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const bool own_page = g_object_get_data(G_OBJECT(view), "kiln-page-loaded");
            const PopupHandover handover =
                !own_page || webkit_navigation_action_is_user_gesture(action)
                    ? PopupHandover::LikeWindowOpen
                    : PopupHandover::InPlace;
            if (h->decide_popup_navigation(label, uri, handover) == NavigationDecision::Allow)
                return FALSE;
            webkit_policy_decision_ignore(decision);
            // A pop-up whose page went elsewhere (a sign-in page or another site to the browser)
            // would stay empty: close it. A page that its opener wrote into it carries the
            // opener's address, so only a page the pop-up loaded itself keeps it open.
            const char* shown = webkit_web_view_get_uri(view);
            if (!own_page || !shown || g_str_equal(shown, uri.c_str()))
                webkit_web_view_try_close(view);
            return TRUE;
        },
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType) -> gboolean {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        });
    connect<void, WebKitWebView*, WebKitLoadEvent>(
        child, "load-changed", [](WebKitWebView* view, WebKitLoadEvent event) {
            const char* uri = webkit_web_view_get_uri(view);
            if (event == WEBKIT_LOAD_COMMITTED && uri && *uri && !g_str_equal(uri, "about:blank"))
                g_object_set_data(G_OBJECT(view), "kiln-page-loaded", GINT_TO_POINTER(1));
        });
    connect_script_dialogs(child, setup.app_name);
    connect_media_notices(child);
    if (setup.wire_view)
        setup.wire_view(child);
    connect_link_status(child);
    connect_context_menu(child, setup);
    connect_new_windows(child, std::move(setup));
}

} // namespace

std::string handler_suffix(const std::string& popup_label) {
    return "-" + popup_label;
}

void mark_page_view(WebKitWebView* web_view, const std::string& suffix,
                    WebKitUserContentManager* content) {
    g_object_set_data_full(G_OBJECT(web_view), kHandlerSuffixKey, g_strdup(suffix.c_str()), g_free);
    if (content)
        g_object_set_data_full(G_OBJECT(web_view), kPageContentKey, g_object_ref(content),
                               g_object_unref);
}

void connect_new_windows(WebKitWebView* web_view, PageSetup setup) {
    connect<GtkWidget*, WebKitWebView*, WebKitNavigationAction*>(
        web_view, "create",
        [setup = std::move(setup)](WebKitWebView* view, WebKitNavigationAction* action) {
            return create_child(view, action, setup);
        });
}

} // namespace velto::kiln::gtk
