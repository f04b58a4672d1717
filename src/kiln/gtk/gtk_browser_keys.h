#pragma once
// What a person expects of any window that holds web pages: Reload (F5, Ctrl+R), Force Reload
// (Ctrl+Shift+R), a find bar (Ctrl+F), Print (Ctrl+P), and Back/Forward on Alt+Left/Alt+Right
// and on the mouse's back and forward buttons. The zoom keys are gtk_zoom.h's.
//
// Reload, Force Reload, Find and Print are standard menu roles: their application actions are
// installed with the other roles and reach run_browser_role() for the active window. Main thread
// only.

#include "kiln/menu.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

// Binds the roles' keys to their application actions ("app.kiln-reload", ...).
void install_browser_accels(GtkApplication* app);

// The keys the window binds itself rather than through application actions (Back, Forward), by
// GTK's names for them (gtk_key_name).
[[nodiscard]] std::span<const char* const> window_key_names();
// The window keys a page's menu has taken: their shortcuts let the key pass to the page's item.
void yield_window_keys(GtkApplication* app, std::vector<std::string> keys);

// What the keys act on. A window may show another web view over time (the start page hands over
// to the web application's own view), so the view is asked for each time, never kept.
struct BrowserTarget {
    std::function<WebKitWebView*()> shown_view; // the view on screen now; may be null
    std::function<void()> back;
    std::function<void()> forward;
};

// The window's content: `content` (the web view, or what holds the window's web views) with a
// hidden find bar under it, and the history keys and mouse buttons bound on the window. The find
// bar belongs to the window and lives as long as it.
[[nodiscard]] GtkWidget* wrap_web_view(GtkWindow* window, GtkWidget* content, BrowserTarget target);

// Carries out Reload, ForceReload, Find or Print on the web view; false for any other role.
bool run_browser_role(MenuRole role, GtkWindow* window, WebKitWebView* web_view);

} // namespace velto::kiln::gtk
