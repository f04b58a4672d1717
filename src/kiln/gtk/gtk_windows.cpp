// Building a window: the GTK window with its title bar and menu bar, the web view with the
// program's scripts and message handlers, and the signal handlers every web view it shows gets.

#include "kiln/gtk/gtk_backend_class.h"
#include "kiln/gtk/gtk_browser_keys.h"
#include "kiln/gtk/gtk_spelling.h"
#include "kiln/gtk/gtk_window_state.h"
#include "kiln/gtk/gtk_zoom.h"
#include "kiln/gtk/web_processes.h"

#include "base/log.h"
#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"
#include "kiln/gtk/style_sheet.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <X11/Xlib.h>
// Xlib's macro would otherwise replace MenuRole::None.
#undef None

#include <string>
#include <string_view>

namespace velto::kiln::gtk {

namespace {

bool is_content_uri(std::string_view uri) {
    return uri.starts_with(content_scheme) &&
           uri.substr(std::string_view(content_scheme).size()).starts_with("://");
}

void center_on_first_monitor(WindowEntry* entry, GtkWidget* widget) {
    // GTK 4 cannot position a window. On X11 the native window can still be moved before it is
    // mapped; on Wayland the compositor alone places windows, so centring is left to it there.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!surface || !GDK_IS_X11_SURFACE(surface) || !GDK_IS_X11_DISPLAY(display))
        return;
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0)
        return;
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    int width = 0, height = 0;
    gtk_window_get_default_size(entry->window, &width, &height);
    int scale = gdk_surface_get_scale_factor(surface);
    int x = area.x + (area.width - width) / 2;
    int y = area.y + (area.height - height) / 2;
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface), x * scale,
                y * scale);
}

// Without a compositing manager (plain X11 window managers, remote and virtual displays) GTK draws
// a client-side window's resize frame inside the window, as a border and padding of the theme's
// "solid-csd" style, and the theme keeps them when the window is full screen: a page's full-screen
// video would sit in a light frame. Full screen has nothing to resize, so the frame goes there.
void drop_frame_in_full_screen(GdkDisplay* display) {
    if (display)
        add_style_sheet_once(
            "window.solid-csd.fullscreen { padding: 0; border-width: 0; box-shadow: none; }",
            display);
}

} // namespace

Result<std::unique_ptr<BackendWindow>> GtkBackend::create_window_impl(const WindowSettings& config,
                                                                      const std::string& url) {
    register_scheme_once();

    auto entry = std::make_unique<WindowEntry>(config.label);
    entry->backend = this;
    entry->center = config.center;

    GtkWidget* window = gtk_application_window_new(m_app);
    entry->window = GTK_WINDOW(window);
    drop_frame_in_full_screen(gtk_widget_get_display(window));
    gtk_window_set_title(entry->window, config.title.c_str());
    gtk_window_set_default_size(entry->window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    // The minimum is a size request on the window itself; there is no maximum size in GTK 4,
    // which suits a window that has none.
    if (config.min_width > 0 || config.min_height > 0)
        gtk_widget_set_size_request(window, static_cast<int>(config.min_width),
                                    static_cast<int>(config.min_height));
    gtk_window_set_resizable(entry->window, config.resizable);
    gtk_window_set_decorated(entry->window, config.decorations);
    gtk_window_set_deletable(entry->window, config.closable);
    if (config.maximized)
        gtk_window_maximize(entry->window);
    if (config.fullscreen)
        gtk_window_fullscreen(entry->window);
    // The size, position and state the window had when it last closed, if it has been open.
    if (restore_window_state(entry->window, config, m_options.state_folder))
        entry->center = false;

    // Title bar. The overlay and transparent styles let the content reach the window's top edge
    // with the window buttons floating over it. GTK's nearest form is one client-side header bar
    // that is the whole top strip: it carries the menu bar and the window buttons, in the
    // desktop's order, and no title when the title is hidden. GTK offers no per-button
    // placement, so the buttons' 16/12 point inset is left to the theme's header-bar padding.
    // The ordinary style keeps the window manager's title bar with the menu bar under it.
    bool overlay = config.title_bar_style != TitleBarStyle::Visible;
    if (overlay && config.decorations) {
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), nullptr);
        if (config.hidden_title)
            gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header),
                                            gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        gtk_header_bar_pack_start(GTK_HEADER_BAR(header),
                                  gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(m_menubar)));
        gtk_window_set_titlebar(entry->window, header);
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
    } else {
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& script : user_scripts())
        add_document_start_script(content, script.source,
                                  script.world.is_page() ? nullptr : script.world.name.c_str());
    WindowEntry* raw = entry.get();
    for (const auto& handler : script_message_handlers()) {
        const char* world = handler->world.is_page() ? nullptr : handler->world.name.c_str();
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, handler->name.c_str(), world))
            continue;
        // The UI-process signal carries no web view: the window is told by the connection.
        std::string signal = "script-message-with-reply-received::" + handler->name;
        raw->message_signals.push_back(
            connect<gboolean, WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*>(
                content, signal.c_str(),
                [raw, handler = handler.get()](WebKitUserContentManager*, JSCValue* value,
                                               WebKitScriptMessageReply* reply) -> gboolean {
                    if (!raw->backend)
                        return FALSE;
                    raw->backend->on_script_message(raw->label(), handler, value, reply);
                    return TRUE;
                },
                [](WebKitUserContentManager*, JSCValue*,
                   WebKitScriptMessageReply* reply) -> gboolean {
                    webkit_script_message_reply_return_error_message(reply, "internal error");
                    return TRUE;
                }));
    }

    WebKitSettings* settings = webkit_settings_new();
    // Replaces the default wholly: scripts and every request see exactly this text.
    webkit_settings_set_user_agent(settings, config.user_agent.c_str());
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    // Drawing and process-model settings for a one-window client (web_processes.cpp).
    apply_web_view_policy(settings);

    GtkWidget* web_view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, "user-content-manager", content,
                     "network-session", application_session(m_options.application_id), nullptr));
    g_object_unref(settings);
    entry->web_view = WEBKIT_WEB_VIEW(web_view);
    entry->content = content; // our reference, kept until the bindings are disconnected
    gtk_widget_set_hexpand(web_view, TRUE);
    gtk_widget_set_vexpand(web_view, TRUE);
    // Pop-ups' notifications count and read as the window's own.
    if (!m_notifications)
        m_notifications =
            Notifications::create(m_options.application_name, m_options.application_id);
    std::weak_ptr<Notifications> notifications = m_notifications;
    auto wire_view = [notifications](WebKitWebView* view) {
        if (auto n = notifications.lock())
            n->attach(view);
    };
    attach_page(entry->window,
                PageSetup{[token = m_token]() -> BackendHost* {
                              return token->backend ? token->backend->page_host() : nullptr;
                          },
                          config.label, config.title, wire_view,
                          [token = m_token](WebKitUserContentManager* content,
                                            const std::string& label) -> std::function<void()> {
                              if (!token->backend)
                                  return [] {};
                              return token->backend->bind_popup_messages(content, label);
                          }},
                [raw] { return raw->web_view; });
    // Before the first view is wired: each view the window shows takes the window's zoom level.
    install_zoom(entry->window, config.label, m_options.state_folder);
    wire_web_view(raw, entry->web_view);
    if (!m_options.start_page_target.empty() && is_content_uri(url))
        entry->preload = std::make_unique<StartPagePreload>(
            entry->web_view, url, m_options.start_page_target,
            [this, raw](WebKitWebView* view) { wire_web_view(raw, view); },
            [raw](WebKitWebView* view) {
                raw->web_view = view;
                page_view_shown(raw->window);
            });
    GtkWidget* views = entry->preload ? entry->preload->widget() : web_view;
    zoom_on_wheel(entry->window, views);
    GtkWidget* with_keys =
        wrap_web_view(entry->window, views,
                      // The same way back and forward as the Go menu's.
                      BrowserTarget{[raw] { return raw->web_view; },
                                    [raw] {
                                        if (raw->backend)
                                            (void)raw->backend->go_back(raw->label());
                                    },
                                    [raw] {
                                        if (raw->backend)
                                            (void)raw->backend->go_forward(raw->label());
                                    }});
    gtk_window_set_child(entry->window, page_layout(entry->window, with_keys));

    connect<void, GtkWidget*>(window, "realize", [raw](GtkWidget* widget) {
        if (raw->center)
            center_on_first_monitor(raw, widget);
    });
    connect<void, GtkWidget*>(window, "destroy", [raw](GtkWidget*) {
        if (raw->backend)
            raw->backend->on_window_destroyed(raw);
    });

    if (raw->preload)
        raw->preload->start();
    else
        webkit_web_view_load_uri(raw->web_view, url.c_str());
    if (config.visible) {
        gtk_window_present(raw->window);
        if (config.focus)
            gtk_widget_grab_focus(GTK_WIDGET(raw->web_view)); // the start page's may be a new view
    }
    return std::unique_ptr<BackendWindow>(std::move(entry));
}

// Every web view a window shows gets its signal handlers here, and only here: a window may show
// more than one web view in its life, and each must behave as the first.
void GtkBackend::wire_web_view(WindowEntry* raw, WebKitWebView* web_view) {
    mark_page_view(web_view, "", webkit_web_view_get_user_content_manager(web_view));
    if (!m_permissions)
        m_permissions = Permissions::create(m_options.state_folder, [this](const std::string& o) {
            BackendHost* host = this->host();
            return host && host->may_ask_permission(o);
        });
    m_permissions->attach(raw->window, web_view);
    if (!m_notifications)
        m_notifications =
            Notifications::create(m_options.application_name, m_options.application_id);
    m_notifications->attach(web_view);
    attach_page_view(raw->window, web_view);
    attach_zoom_view(raw->window, web_view);
    enable_spell_checking_on_first_key(web_view);
    connect<gboolean, WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType>(
        web_view, "decide-policy",
        [raw](WebKitWebView*, WebKitPolicyDecision* decision,
              WebKitPolicyDecisionType type) -> gboolean {
            return raw->backend && raw->backend->decide(raw, decision, type) ? TRUE : FALSE;
        },
        // A navigation nobody could decide on does not go through by accident.
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType) -> gboolean {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        });
    // A page of the program's own tells the bridge that it replaced the window's documents only
    // when it first calls it; the window tells it as the page commits.
    connect<void, WebKitWebView*, WebKitLoadEvent>(
        web_view, "load-changed", [raw](WebKitWebView* view, WebKitLoadEvent event) {
            if (event != WEBKIT_LOAD_COMMITTED || !raw->backend || raw->web_view != view)
                return;
            const char* uri = webkit_web_view_get_uri(view);
            if (!uri || !is_content_uri(uri))
                return;
            log::debug("gtk", "window " + raw->label() + " shows the program's own page");
            if (BackendHost* host = raw->backend->page_host())
                host->own_page_shown(raw->label());
        });
}

void GtkBackend::on_window_destroyed(WindowEntry* entry) {
    entry->backend = nullptr;
    // The entry is freed after the destroy signal has finished with it.
    if (auto owned = forget_window(entry->label())) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                delete static_cast<BackendWindow*>(data);
                return G_SOURCE_REMOVE;
            },
            owned.release(), nullptr);
    }
}

} // namespace velto::kiln::gtk
