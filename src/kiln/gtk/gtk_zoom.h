#pragma once
// Page zoom on GTK, as browsers offer it: Zoom In (Ctrl+plus, Ctrl+equal, Ctrl+KP_Add), Zoom Out
// (Ctrl+minus, Ctrl+KP_Subtract), Actual Size (Ctrl+0, Ctrl+KP_0) and Ctrl+wheel over the page.
// The keys are application accelerators and the wheel is taken in the capture phase, so the
// window acts on them before the page sees them: a page cannot keep a person from zooming. The
// whole page is zoomed (WebKit's page zoom, not text only), through the levels and with the
// persistence of kiln/zoom.h. Main thread only.

#include "kiln/menu.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace velto::kiln::gtk {

// Binds the roles' keys to their application actions ("app.kiln-zoom-in", ...).
void install_zoom_accels(GtkApplication* app);

// Gives `window` the level kept for `label` in `folder` (100 % when `folder` is empty or holds
// none); changes are kept in `folder` for the next start.
void install_zoom(GtkWindow* window, const std::string& label, const std::string& folder);

// Ctrl+wheel over `content` (what holds the window's web views) zooms the window.
void zoom_on_wheel(GtkWindow* window, GtkWidget* content);

// Every web view the window shows comes here: it gets the window's level, and follows the
// window's later changes. Nothing for a window without install_zoom.
void attach_zoom_view(GtkWindow* window, WebKitWebView* web_view);

// Carries out ZoomIn, ZoomOut or ActualSize on the window's views; false for any other role.
bool run_zoom_role(MenuRole role, GtkWindow* window);

} // namespace velto::kiln::gtk
