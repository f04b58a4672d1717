#pragma once
// The page-facing half of a window on GTK: what the page asks of the desktop beyond navigating.
// gtk_backend.cpp makes the window and its web view and hands both to attach_page() once; from
// there the page has
//   - native modal script dialogs (alert, confirm, prompt, beforeunload), titled with the
//     application's name (gtk_script_dialogs.cpp);
//   - closing through the page, so that beforeunload can keep unsaved work (close_through_page);
//   - new windows: a second window sharing the page's web session, or a hand-over decided by
//     BackendHost::decide_new_window (gtk_new_windows.cpp);
//   - downloads with unique names in the download folder and a notice (gtk_downloads.cpp);
//   - a bar when the window shows a page outside the application, a notice bar, the offline card
//     after a failed load and recovery from a crashed web process (gtk_page.cpp).
// Everything lives with the web view and goes when it goes. Main thread only.

#include "kiln/backend.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace velto::kiln::gtk {

// The one network session of the application's web views: website data, with cookies in an
// SQLite store, in the application's data folder (the folder the `path` commands report as
// appData) and the cache in appCache. Made on the first call; `identifier` names the folders.
[[nodiscard]] WebKitNetworkSession* application_session(const std::string& identifier);

struct PageSetup {
    // The backend's host while the backend lives, nullptr after.
    std::function<BackendHost*()> host;
    std::string label;    // the window's label
    std::string app_name; // the title of every dialog the page opens
};

// Puts `web_view` into `window` between the two bars and wires everything listed above.
void attach_page(GtkWindow* window, WebKitWebView* web_view, PageSetup setup);

// Closes the window the way its close button does: the page is asked first.
void close_through_page(GtkWindow* window);

// ---- between the parts (not for the backend) -----------------------------------------------

// Native script dialogs for `web_view`, modal to its window.
void connect_script_dialogs(WebKitWebView* web_view, std::string app_name);
// New-window requests of `web_view`, which belongs to the window `label`.
void connect_new_windows(WebKitWebView* web_view, PageSetup setup);
// The session's downloads; connected once per session.
void connect_downloads(WebKitNetworkSession* session);
// A short notice under the page of `web_view` (when it has one): `text`, and a button that runs
// `action` when `action_label` is not empty. Lasting notices stay until dismissed.
enum class NoticeLength { Short, Lasting };
void show_notice(WebKitWebView* web_view, const std::string& text, const std::string& action_label,
                 std::function<void()> action, NoticeLength length);

} // namespace velto::kiln::gtk
