#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"
#include "kiln/gtk/style_sheet.h"

#include "base/log.h"
#include "kiln/commands/commands.h"
#include "kiln/commands/paths.h"
#include "kiln/page_requests.h"
#include "kiln/state_file.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace velto::kiln::gtk {

namespace {

// Everything a window's page has beyond the web view itself. Owned by the window (object data,
// freed when the window is finalised, after its widgets), so it outlives every view it shows.
struct Page {
    PageSetup setup;
    GtkWindow* window = nullptr;
    std::function<WebKitWebView*()> shown_view;

    // The view on screen now; asked each time, since the window may have changed it.
    [[nodiscard]] WebKitWebView* view() const { return shown_view ? shown_view() : nullptr; }

    GtkWidget* leave_bar = nullptr; // a revealer
    GtkWidget* leave_label = nullptr;
    GtkWidget* notice_bar = nullptr; // a revealer
    GtkWidget* notice_label = nullptr;
    GtkWidget* notice_button = nullptr;
    std::function<void()> notice_action;
    guint notice_timer = 0;

    CrashLimiter crashes;
    bool close_confirmed = false;
    bool asking = false; // inside the window's close-request
    std::optional<std::chrono::steady_clock::time_point> asked_at; // the last try-close
    gulong network_handler = 0;

    Page() = default;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() {
        if (notice_timer)
            g_source_remove(notice_timer);
        if (network_handler)
            g_signal_handler_disconnect(g_network_monitor_get_default(), network_handler);
    }
};

constexpr const char* page_key = "velto-page";

Page* page_of_window(GtkWindow* window) {
    return window ? static_cast<Page*>(g_object_get_data(G_OBJECT(window), page_key)) : nullptr;
}

// The page of the window that holds `view`; none once the view has left its window.
Page* page_of(WebKitWebView* view) {
    GtkRoot* root = view ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
    return root && GTK_IS_WINDOW(root) ? page_of_window(GTK_WINDOW(root)) : nullptr;
}

// A short-lived notice: long enough to read and to reach its button.
constexpr guint short_notice_seconds = 10;

void install_style_once() {
    add_style_sheet_once(".velto-bar { padding: 4px 8px; background: @theme_bg_color; }"
                         ".velto-bar.top { border-bottom: 1px solid alpha(black, 0.15); }"
                         ".velto-bar.bottom { border-top: 1px solid alpha(black, 0.15); }");
}

GtkWidget* make_bar(const char* edge, GtkWidget** label, GtkWidget** box_out) {
    GtkWidget* revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(
        GTK_REVEALER(revealer), g_str_equal(edge, "top") ? GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN
                                                         : GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_add_css_class(box, "velto-bar");
    gtk_widget_add_css_class(box, edge);
    *label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(*label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(*label), PANGO_ELLIPSIZE_END);
    gtk_widget_set_hexpand(*label, TRUE);
    gtk_box_append(GTK_BOX(box), *label);
    gtk_revealer_set_child(GTK_REVEALER(revealer), box);
    *box_out = box;
    return revealer;
}

GtkWidget* add_button(GtkWidget* box, const char* text, std::function<void()> on_click) {
    GtkWidget* button = gtk_button_new_with_label(text);
    connect<void, GtkButton*>(button, "clicked",
                              [on_click = std::move(on_click)](GtkButton*) { on_click(); });
    gtk_box_append(GTK_BOX(box), button);
    return button;
}

void hide_notice(Page* page) {
    if (page->notice_timer)
        g_source_remove(std::exchange(page->notice_timer, 0));
    gtk_revealer_set_reveal_child(GTK_REVEALER(page->notice_bar), FALSE);
    page->notice_action = nullptr;
}

// ---- leaving the application -----------------------------------------------------------------

std::string host_of(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return "";
    const char* host = g_uri_get_host(parsed);
    std::string out = host ? host : "";
    g_uri_unref(parsed);
    return out;
}

// Back to the nearest page of the application in this window's history (not the start page, when
// there is a later one); the start page itself, which leads on to the web application, otherwise.
void back_to_application(Page* page) {
    BackendHost* host = page->setup.host();
    WebKitWebView* view = page->view();
    if (!view)
        return;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    WebKitBackForwardListItem* start_page = nullptr;
    for (int n = 1; host; ++n) {
        WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, -n);
        if (!item)
            break;
        const char* uri = webkit_back_forward_list_item_get_uri(item);
        if (!uri || !host->is_application_page(uri))
            continue;
        if (!is_embedded_page(uri)) {
            webkit_web_view_go_to_back_forward_list_item(view, item);
            return;
        }
        if (!start_page)
            start_page = item;
    }
    if (start_page)
        webkit_web_view_go_to_back_forward_list_item(view, start_page);
    else
        webkit_web_view_load_uri(view, (std::string(content_origin) + "/index.html").c_str());
}

void update_leave_bar(Page* page, WebKitWebView* view) {
    // Only the view on screen speaks for the window (a view prepared out of sight does not).
    if (view != page->view())
        return;
    BackendHost* host = page->setup.host();
    const char* uri = webkit_web_view_get_uri(view);
    const bool outside =
        host && uri && *uri && !g_str_has_prefix(uri, "about:") && !host->is_application_page(uri);
    if (outside) {
        const std::string where = host_of(uri);
        gtk_label_set_text(GTK_LABEL(page->leave_label),
                           where.empty() ? "A page outside the application" : where.c_str());
        log::debug("gtk", "window " + page->setup.label + " is outside the application: " +
                              (where.empty() ? std::string("(no host)") : where));
    }
    gtk_revealer_set_reveal_child(GTK_REVEALER(page->leave_bar), outside);
}

// ---- failures after start-up -------------------------------------------------------------------

// Whether a failed load means the server could not be reached: not a load the web view
// cancelled, not a navigation that a policy stopped, not a TLS failure (which has a card of its
// own), not a scheme or file the web view does not have.
bool is_network_failure(const GError* error) {
    if (!error)
        return false;
    if (error->domain == WEBKIT_NETWORK_ERROR)
        return error->code == WEBKIT_NETWORK_ERROR_FAILED ||
               error->code == WEBKIT_NETWORK_ERROR_TRANSPORT;
    // The web view's own cancellations carry its domain (above). A transport error from below
    // it, cancelled included, is a server that could not be reached: a request that was sent again
    // after a kept-alive connection had closed, and whose new connection then failed (a server
    // restarted behind a proxy with another certificate), comes back as "cancelled" instead of
    // its TLS error, and the card finds out which it was.
    if (error->domain == G_IO_ERROR)
        return true;
    return error->domain == G_RESOLVER_ERROR;
}

gboolean on_load_failed(Page* page, WebKitWebView* view, const char* uri, GError* error) {
    BackendHost* host = page->setup.host();
    if (error)
        log::debug("gtk", std::string("load failed: ") + g_quark_to_string(error->domain) + " " +
                              std::to_string(error->code) + " " + error->message);
    // Only the application's own pages get the offline card; another site's failure is that
    // site's, and the bar above already offers the way back.
    if (!host || !uri || !is_network_failure(error) || is_embedded_page(uri) ||
        !host->is_application_page(uri))
        return FALSE;
    webkit_web_view_load_uri(view, offline_retry_url(uri).c_str());
    return TRUE;
}

// A page of the application whose server's certificate cannot be trusted gets the card that says
// so, which offers no way on to the page (Retry checks again).
gboolean on_load_failed_with_tls_errors(Page* page, WebKitWebView* view, const char* uri,
                                        GTlsCertificate* certificate, GTlsCertificateFlags errors) {
    BackendHost* host = page->setup.host();
    log::debug("gtk", std::string("load failed with TLS errors: ") + (uri ? uri : "") + " " +
                          std::to_string(static_cast<unsigned>(errors)));
    if (!host || !uri || is_embedded_page(uri) || !host->is_application_page(uri))
        return FALSE;
    const std::string text =
        certificate_problem_text(certificate_report(certificate, errors, host_of(uri)));
    log::debug("gtk", "the server's certificate is refused: " + text);
    webkit_web_view_load_uri(view, offline_card_url(uri, {text, false}).c_str());
    return TRUE;
}

bool shows_offline_card(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && is_embedded_page(uri) &&
           std::string_view(uri).find("retry=") != std::string::npos;
}

void on_network_changed(Page* page, gboolean available) {
    WebKitWebView* view = page->view();
    if (!available || !shows_offline_card(view))
        return;
    // The card's own Retry: it checks the server first and keeps the card when it is still away.
    static constexpr const char script[] =
        "{ const b = document.getElementById('retry-btn'); if (b) b.click(); }";
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void on_web_process_terminated(Page* page, WebKitWebView* view,
                               WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    if (page->crashes.on_crash(CrashLimiter::Clock::now()) == CrashLimiter::Action::Reload) {
        webkit_web_view_reload(view);
        return;
    }
    show_notice(
        view, "This page stopped working.", "Reload",
        [page] {
            if (WebKitWebView* shown = page->view())
                webkit_web_view_reload(shown);
        },
        NoticeLength::Lasting);
}

} // namespace

WebKitNetworkSession* application_session(const std::string& identifier) {
    static WebKitNetworkSession* session = nullptr; // for the life of the process
    if (session)
        return session;
    const commands::Getenv getenv = [](const char* name) -> std::optional<std::string> {
        const char* value = g_getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // The same folders the `path` commands report, so that what a page is told is where its
    // data is.
    auto data = commands::base_directory("appData", identifier, getenv);
    auto cache = commands::base_directory("appCache", identifier, getenv);
    // Cookies, storage and cached answers of a signed-in user: closed to others before the web
    // view writes the first of them. Without private folders nothing is kept on disk at all.
    bool kept_private = data && cache;
    for (const auto* folder : {&data, &cache}) {
        if (!*folder)
            continue;
        if (auto made = state_file::private_folder(**folder); !made) {
            log::debug("page", "website data kept in memory: " + made.error().message());
            kept_private = false;
        }
    }
    session = kept_private ? webkit_network_session_new(data->c_str(), cache->c_str())
                           : webkit_network_session_new_ephemeral();
    if (kept_private) {
        // Cookies live in memory unless given a store: without it every restart signs the
        // user out.
        char* cookies = g_build_filename(data->c_str(), "cookies.sqlite", nullptr);
        webkit_cookie_manager_set_persistent_storage(
            webkit_network_session_get_cookie_manager(session), cookies,
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_free(cookies);
    }
    connect_downloads(session);
    return session;
}

void attach_page(GtkWindow* window, PageSetup setup, std::function<WebKitWebView*()> shown_view) {
    install_style_once();
    auto* page = new Page;
    page->setup = std::move(setup);
    page->window = window;
    page->shown_view = std::move(shown_view);
    g_object_set_data_full(G_OBJECT(window), page_key, page,
                           [](gpointer data) { delete static_cast<Page*>(data); });

    GtkWidget* leave_box = nullptr;
    page->leave_bar = make_bar("top", &page->leave_label, &leave_box);
    add_button(leave_box, ("Back to " + page->setup.app_name).c_str(),
               [page] { back_to_application(page); });
    add_button(leave_box, "Open in browser", [page] {
        WebKitWebView* view = page->view();
        const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
        BackendHost* host = page->setup.host();
        if (!uri || !host)
            return;
        // The road a page's own request for a new window with this URL takes: another site's
        // page goes to the default browser.
        (void)host->handle_new_window_request(page->setup.label, uri);
        back_to_application(page);
    });

    GtkWidget* notice_box = nullptr;
    page->notice_bar = make_bar("bottom", &page->notice_label, &notice_box);
    page->notice_button = add_button(notice_box, "", [page] {
        auto action = page->notice_action;
        hide_notice(page);
        if (action)
            action();
    });
    GtkWidget* dismiss = add_button(notice_box, "×", [page] { hide_notice(page); });
    gtk_widget_set_tooltip_text(dismiss, "Dismiss");

    page->network_handler = connect<void, GNetworkMonitor*, gboolean>(
        g_network_monitor_get_default(), "network-changed",
        [page](GNetworkMonitor*, gboolean available) { on_network_changed(page, available); });

    // Closing asks the page first: a beforeunload handler may keep the window (unsaved work).
    // The page answers with "close" when it may go.
    // A page without such a handler answers at once, from inside try_close: then this very
    // request closes the window (GTK ignores a second close while it asks about the first).
    // A page that does not answer (a hung script) is closed by a second request a while after
    // the first; a busy machine alone never skips the question.
    connect<gboolean, GtkWindow*>(window, "close-request", [page](GtkWindow*) -> gboolean {
        WebKitWebView* view = page->view();
        if (!view)
            return FALSE;
        const auto now = std::chrono::steady_clock::now();
        if (page->close_confirmed ||
            (page->asked_at && now - *page->asked_at > std::chrono::seconds(5) &&
             !webkit_web_view_get_is_web_process_responsive(view)))
            return FALSE;
        page->asked_at = now;
        page->asking = true;
        webkit_web_view_try_close(view);
        page->asking = false;
        log::debug("gtk", page->close_confirmed ? "close: the page lets the window go at once"
                                                : "close: the page is asked");
        return page->close_confirmed ? FALSE : TRUE;
    });
}

GtkWidget* page_layout(GtkWindow* window, GtkWidget* inner) {
    Page* page = page_of_window(window);
    if (!page)
        return inner;
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), page->leave_bar);
    gtk_box_append(GTK_BOX(column), link_status_overlay(window, inner));
    gtk_box_append(GTK_BOX(column), page->notice_bar);
    return column;
}

void attach_page_view(GtkWindow* window, WebKitWebView* web_view) {
    Page* page = page_of_window(window);
    if (!page)
        return;
    // The view's handlers find the page through the window that holds the view, so a view that
    // has left its window (or outlives it briefly) reaches nothing.
    connect<void, WebKitWebView*, GParamSpec*>(
        web_view, "notify::uri", [](WebKitWebView* view, GParamSpec*) {
            if (Page* p = page_of(view))
                update_leave_bar(p, view);
            // The start page's word that its check failed: the card may have more to say.
            const char* uri = webkit_web_view_get_uri(view);
            if (const auto address = uri ? unreachable_address(uri) : std::nullopt)
                examine_unreachable(view, *address);
        });
    connect<gboolean, WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags>(
        web_view, "load-failed-with-tls-errors",
        [](WebKitWebView* view, char* uri, GTlsCertificate* certificate,
           GTlsCertificateFlags errors) -> gboolean {
            Page* p = page_of(view);
            return p ? on_load_failed_with_tls_errors(p, view, uri, certificate, errors) : FALSE;
        });
    connect<gboolean, WebKitWebView*, WebKitLoadEvent, char*, GError*>(
        web_view, "load-failed",
        [](WebKitWebView* view, WebKitLoadEvent, char* uri, GError* error) -> gboolean {
            Page* p = page_of(view);
            return p ? on_load_failed(p, view, uri, error) : FALSE;
        });
    connect<void, WebKitWebView*, WebKitWebProcessTerminationReason>(
        web_view, "web-process-terminated",
        [](WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
            if (Page* p = page_of(view); p && view == p->view())
                on_web_process_terminated(p, view, reason);
        });
    connect<void, WebKitWebView*>(web_view, "close", [](WebKitWebView* view) {
        Page* p = page_of(view);
        if (!p || view != p->view())
            return;
        p->close_confirmed = true;
        if (!p->asking)
            gtk_window_close(p->window);
    });

    connect_script_dialogs(web_view, page->setup.app_name);
    connect_media_notices(web_view);
    connect_new_windows(web_view, page->setup);
    connect_link_status(web_view);
    connect_context_menu(web_view, page->setup);
}

void page_view_shown(GtkWindow* window) {
    Page* page = page_of_window(window);
    if (!page)
        return;
    // A view that loaded out of sight (the start page's hand-over) may already be elsewhere, after
    // a redirect: its address changed before it spoke for the window.
    if (WebKitWebView* view = page->view())
        update_leave_bar(page, view);
    hide_link_status(window);
}

BackendHost* page_host(WebKitWebView* web_view) {
    Page* page = page_of(web_view);
    return page && page->setup.host ? page->setup.host() : nullptr;
}

void close_through_page(GtkWindow* window) {
    gtk_window_close(window);
}

void show_notice(WebKitWebView* web_view, const std::string& text, const std::string& action_label,
                 std::function<void()> action, NoticeLength length) {
    Page* page = page_of(web_view);
    if (!page)
        return;
    hide_notice(page);
    gtk_label_set_text(GTK_LABEL(page->notice_label), text.c_str());
    gtk_button_set_label(GTK_BUTTON(page->notice_button), action_label.c_str());
    gtk_widget_set_visible(page->notice_button, !action_label.empty());
    page->notice_action = std::move(action);
    gtk_revealer_set_reveal_child(GTK_REVEALER(page->notice_bar), TRUE);
    if (length == NoticeLength::Short) {
        page->notice_timer = g_timeout_add_seconds(
            short_notice_seconds,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Page*>(data);
                p->notice_timer = 0;
                hide_notice(p);
                return G_SOURCE_REMOVE;
            },
            page);
    }
}

void add_document_start_script(WebKitUserContentManager* content, std::string_view source,
                               const char* world) {
    const std::string text(source);
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace velto::kiln::gtk
