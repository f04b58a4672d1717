// The web view's context menu, fitted to a window that is the application's only one. WebKit
// offers to open a link, an image, a video or a frame "in New Window", which here made a bare
// second window showing whatever the target was. Those items go: a link gets "Open in Browser"
// in their place (the host hands it to the default browser through the opener, within its
// scope), and an image, video or audio gets "Open Image" (…) that takes the road a page's own
// request for a new window with that address takes (BackendHost::handle_new_window_request):
// another site's goes to the default browser; one the rule would give a window of the
// application is shown in this window instead, under the navigation policy like any navigation.
// "Open Link" stays WebKit's own: it navigates the window as a click on the link does.

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"

#include "base/log.h"

#include <string>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

namespace {

enum class Route { Browser, LikeNewWindow };

// An item, shown as `label`, that takes `uri` along `route` for the window of `setup` when chosen.
WebKitContextMenuItem* routed_item(WebKitWebView* view, const PageSetup& setup, const char* label,
                                   std::string uri, Route route) {
    GSimpleAction* action = g_simple_action_new("kiln-context-open", nullptr);
    // The view weakly: the menu's action may outlive it.
    auto* weak = g_new0(GWeakRef, 1);
    g_weak_ref_init(weak, view);
    g_object_set_data_full(G_OBJECT(action), "kiln-view", weak, [](gpointer data) {
        g_weak_ref_clear(static_cast<GWeakRef*>(data));
        g_free(data);
    });
    connect<void, GSimpleAction*, GVariant*>(
        action, "activate",
        [host = setup.host, window = setup.label, uri = std::move(uri), route, weak](GSimpleAction*,
                                                                                     GVariant*) {
            BackendHost* h = host ? host() : nullptr;
            if (!h)
                return;
            if (route == Route::Browser) {
                h->open_in_browser(window, uri);
                return;
            }
            if (h->handle_new_window_request(window, uri) != NewWindowDecision::ChildWindow)
                return; // handed elsewhere by the host, or refused: the page stays
            auto* shown = static_cast<WebKitWebView*>(g_weak_ref_get(weak));
            if (!shown)
                return;
            log::debug("gtk", "window " + window + " shows what the menu opens: " + uri);
            webkit_web_view_load_uri(shown, uri.c_str());
            g_object_unref(shown);
        });
    WebKitContextMenuItem* item =
        webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, nullptr);
    g_object_unref(action); // the item holds it
    return item;
}

void fit_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
              const PageSetup& setup) {
    struct Change {
        WebKitContextMenuItem* item;
        int position;
        WebKitContextMenuItem* replacement; // null: the item only goes
    };
    const char* link = hit ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    const char* image = hit ? webkit_hit_test_result_get_image_uri(hit) : nullptr;
    const char* media = hit ? webkit_hit_test_result_get_media_uri(hit) : nullptr;
    std::vector<Change> changes;
    int position = 0;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next, ++position) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        WebKitContextMenuItem* replacement = nullptr;
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            if (link)
                replacement = routed_item(view, setup, "Open in _Browser", link, Route::Browser);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            if (image)
                replacement = routed_item(view, setup, "Open _Image", image, Route::LikeNewWindow);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
            if (media)
                replacement = routed_item(view, setup, "Open _Video", media, Route::LikeNewWindow);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
            if (media)
                replacement = routed_item(view, setup, "Open _Audio", media, Route::LikeNewWindow);
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
            break; // a frame has no place of its own in a one-window client
        default:
            continue;
        }
        changes.push_back({item, position, replacement});
    }
    // From the last, so that the positions before each change still hold.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        webkit_context_menu_remove(menu, it->item);
        if (it->replacement)
            webkit_context_menu_insert(menu, it->replacement, it->position);
    }
}

} // namespace

void connect_context_menu(WebKitWebView* web_view, PageSetup setup) {
    connect<gboolean, WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*>(
        web_view, "context-menu",
        [setup = std::move(setup)](WebKitWebView* view, WebKitContextMenu* menu,
                                   WebKitHitTestResult* hit) -> gboolean {
            fit_menu(view, menu, hit, setup);
            return FALSE; // the menu shows, as fitted
        },
        // A menu that could not be fitted is not shown: its new-window items would open bare
        // windows.
        [](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*) -> gboolean { return TRUE; });
}

} // namespace velto::kiln::gtk
