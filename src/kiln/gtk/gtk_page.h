#pragma once
// The page-facing half of a window on GTK: what the page asks of the desktop beyond navigating.
// gtk_windows.cpp gives the window its page with attach_page() once, lays the bars around the
// window's content with page_layout(), and hands every web view the window shows to
// attach_page_view(); from there the page has
//   - native modal script dialogs (alert, confirm, prompt, beforeunload), titled with the
//     application's name, or with the origin of a frame that is not the application's
//     (gtk_script_dialogs.cpp);
//   - closing through the page, so that beforeunload can keep unsaved work (close_through_page);
//   - new windows: a second window sharing the page's web session, or a hand-over decided and
//     made by BackendHost::handle_new_window_request (gtk_new_windows.cpp);
//   - downloads with unique names in the download folder and a notice (gtk_downloads.cpp);
//   - a bar when the window shows a page outside the application, a notice bar, the offline card
//     after a failed load and recovery from a crashed web process (gtk_page.cpp).
// A window may show more than one web view in its life (the start page hands over to the web
// application's view), so what belongs to the window lives with the window and asks for the view
// shown now; nothing keeps a view. Main thread only.

#include "kiln/backend.h"
#include "kiln/page_requests.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <string_view>

namespace velto::kiln::gtk {

// The one network session of the application's web views: website data, with cookies in an
// SQLite store, in the application's data folder (the folder the `path` commands report as
// appData) and the cache in appCache. Made on the first call; `identifier` names the folders.
[[nodiscard]] WebKitNetworkSession* application_session(const std::string& identifier);

// Adds `source` to `content` for every frame at document start, in the script world `world`
// (nullptr: the page's own world).
void add_document_start_script(WebKitUserContentManager* content, std::string_view source,
                               const char* world);

struct PageSetup {
    // The backend's host while the backend lives, nullptr after.
    std::function<BackendHost*()> host;
    std::string label;    // the window's label
    std::string app_name; // the title of the dialogs of the application's own pages
    // What every web view of the application gets, whichever window shows it (the pages'
    // notifications): given each pop-up's view as it is made. May be empty.
    std::function<void(WebKitWebView*)> wire_view;
    // Registers the backend's message handlers on `content` for the pop-up `label`, under that
    // window's own names (see handler_suffix), so that its messages are known as its own; the
    // returned closure takes them away again.
    std::function<std::function<void()>(WebKitUserContentManager* content,
                                        const std::string& label)>
        bind_messages;
};

// The part of a message handler's name that tells its window: nothing for a window the program
// made, "-" + the label for a pop-up. The relay learns it through the content scheme
// (bridge::kHandlerQueryPath), answered from the web view's data under this key.
inline constexpr const char* kHandlerSuffixKey = "kiln-handler-suffix";
// The content manager a web view's page really uses (a pop-up's is its opener's), held by the view.
inline constexpr const char* kPageContentKey = "kiln-page-content";
[[nodiscard]] std::string handler_suffix(const std::string& popup_label);
// Marks `web_view` as a view of the window whose handlers end in `suffix`, using `content`.
void mark_page_view(WebKitWebView* web_view, const std::string& suffix,
                    WebKitUserContentManager* content);

// Gives `window` its page: the bars, closing through the page and the network watch. `shown_view`
// answers the web view on screen now (null while there is none).
void attach_page(GtkWindow* window, PageSetup setup, std::function<WebKitWebView*()> shown_view);

// The window's content: `inner`, under the link status bubble, between the leave bar above and
// the notice bar below.
[[nodiscard]] GtkWidget* page_layout(GtkWindow* window, GtkWidget* inner);

// Wires one web view of `window` (after attach_page): dialogs, new windows, the leave bar, the
// offline card after a failed load and recovery from a crashed web process.
void attach_page_view(GtkWindow* window, WebKitWebView* web_view);

// The window shows another of its web views now: the bars speak for that one.
void page_view_shown(GtkWindow* window);

// Closes the window the way its close button does: the page is asked first.
void close_through_page(GtkWindow* window);

// ---- between the parts (not for the backend) -----------------------------------------------

// Native script dialogs for `web_view`, modal to its window.
void connect_script_dialogs(WebKitWebView* web_view, std::string app_name);
// A notice under the page when its media cannot play for want of a codec (gtk_media_notices.cpp).
void connect_media_notices(WebKitWebView* web_view);
// The page scripts by which every frame claims its dialogs (dialog_claim.js, in the page world,
// and dialog_witness.js, in an isolated world), compiled in.
[[nodiscard]] std::string_view dialog_claim_script();
[[nodiscard]] std::string_view dialog_witness_script();
// The backend's host of the window that shows `web_view`; nullptr when there is none.
[[nodiscard]] BackendHost* page_host(WebKitWebView* web_view);
// New-window requests of `web_view`, which belongs to the window `label`.
void connect_new_windows(WebKitWebView* web_view, PageSetup setup);
// The start page in `web_view` says it could not reach `address` (a page of the application):
// looks at the server's certificate and at the session's service workers, and replaces the card
// when it would say more (gtk_offline_card.cpp).
void examine_unreachable(WebKitWebView* web_view, const std::string& address);
// The network session accepts `certificate` for `host` whatever its errors (test builds): the
// window's own look at a server accepts it too.
void allow_certificate_for_host(GTlsCertificate* certificate, const std::string& host);
// A refused certificate in the portable terms of the card.
[[nodiscard]] CertificateReport certificate_report(GTlsCertificate* certificate,
                                                   GTlsCertificateFlags errors,
                                                   const std::string& host);

// The link status bubble over `inner` (gtk_link_status.cpp): the overlay that takes its place.
[[nodiscard]] GtkWidget* link_status_overlay(GtkWindow* window, GtkWidget* inner);
// Shows the target of the link under the pointer in `web_view`'s window's bubble.
void connect_link_status(WebKitWebView* web_view);
void hide_link_status(GtkWindow* window);
// The context menu of `web_view`, of the window `setup.label`, without new-window items
// (gtk_context_menu.cpp).
void connect_context_menu(WebKitWebView* web_view, PageSetup setup);
// The session's downloads; connected once per session.
void connect_downloads(WebKitNetworkSession* session);
// A short notice under the page of `web_view` (when it has one): `text`, and a button that runs
// `action` when `action_label` is not empty. Lasting notices stay until dismissed.
enum class NoticeLength { Short, Lasting };
void show_notice(WebKitWebView* web_view, const std::string& text, const std::string& action_label,
                 std::function<void()> action, NoticeLength length);

} // namespace velto::kiln::gtk
