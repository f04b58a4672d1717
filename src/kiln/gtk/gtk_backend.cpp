#include "kiln/gtk/gtk_backend.h"
#include "kiln/gtk/gtk_browser_keys.h"
#include "kiln/gtk/gtk_notifications.h"
#include "kiln/gtk/gtk_permissions.h"
#include "kiln/gtk/gtk_spelling.h"
#include "kiln/gtk/gtk_window_state.h"
#include "kiln/gtk/x11_frame.h"
#include "kiln/gtk/web_processes.h"
#include "kiln/gtk/window_icon.h"

#include "base/log.h"
#include "base/main_thread.h"
#include "kiln/bridge_scripts.h"
#include "kiln/gtk/gtk_dialogs.h"
#include "kiln/gtk/gtk_menus.h"
#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/preload.h"
#include "kiln/gtk/signal.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <X11/Xlib.h>
// Xlib's macro would otherwise replace MenuRole::None.
#undef None

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

namespace {

// Key names of the portable accelerator syntax → GDK key names.
std::string gdk_key_name(const std::string& key) {
    static const std::map<std::string, std::string> named = {
        {"Backspace", "BackSpace"},
        {"Enter", "Return"},
        {"Return", "Return"},
        {"Escape", "Escape"},
        {"Esc", "Escape"},
        {"Space", "space"},
        {"Delete", "Delete"},
        {"Insert", "Insert"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"},
        {"Up", "Up"},
        {"Down", "Down"},
        {"Left", "Left"},
        {"Right", "Right"},
        {"Plus", "plus"},
        {"Tab", "Tab"},
    };
    if (auto it = named.find(key); it != named.end())
        return it->second;
    if (key.size() == 1) {
        const char* name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<guint32>(key[0])));
        return name ? name : "";
    }
    return key; // F1..F12
}

// "<Control>bracketleft", or empty when GTK cannot parse what we made of it.
std::string gtk_accelerator(const Accelerator& acc) {
    std::string out;
    // There is no Command key here: the primary modifier is Control.
    if (acc.primary || acc.control)
        out += "<Control>";
    if (acc.shift)
        out += "<Shift>";
    if (acc.alt)
        out += "<Alt>";
    if (acc.super)
        out += "<Super>";
    out += gdk_key_name(acc.key);
    guint key = 0;
    GdkModifierType mods{};
    if (!gtk_accelerator_parse(out.c_str(), &key, &mods) || key == 0)
        return {};
    return out;
}

class GtkBackend;

struct MessageHandlerEntry {
    std::string name;
    ScriptWorld world;
    ScriptMessageHandler handler;
};

struct WindowEntry final : BackendWindow {
    using BackendWindow::BackendWindow;
    GtkBackend* backend = nullptr; // cleared when the window or the backend goes away
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
    WebKitUserContentManager* content = nullptr; // one reference of ours
    bool center = false;
    std::vector<gulong> message_signals; // on `content`
    // The start page and the page it opens in two web views; `web_view` is the one shown.
    std::unique_ptr<StartPagePreload> preload;

    ~WindowEntry() override {
        if (!content)
            return;
        for (gulong id : message_signals)
            g_signal_handler_disconnect(content, id);
        g_object_unref(content);
    }
};

WindowEntry& entry_of(BackendWindow& window) {
    return static_cast<WindowEntry&>(window);
}

// Lets GLib callbacks that may fire after the backend is gone find that out. Only the main thread
// reads or clears `backend`.
struct Token {
    GtkBackend* backend = nullptr;
};

class GtkBackend final : public Backend {
public:
    explicit GtkBackend(Options options)
        : m_options(std::move(options)), m_token(std::make_shared<Token>()) {
        m_token->backend = this;
    }
    ~GtkBackend() override;

    [[nodiscard]] std::string_view name() const override { return "gtk"; }
    void wake_main() override;

    // Reached from signal handlers and GLib callbacks.
    void on_activate();
    void on_window_destroyed(WindowEntry* entry);
    void serve(WebKitURISchemeRequest* request);
    bool decide(WindowEntry* entry, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void on_script_message(const std::string& label, MessageHandlerEntry* handler, JSCValue* value,
                           WebKitScriptMessageReply* reply);
    std::function<void()> bind_popup_messages(WebKitUserContentManager* content,
                                              const std::string& label);
    void on_role(MenuRole role);
    void on_item(const std::string& id);
    void drain() {
        if (host())
            host()->drain_main_queue();
    }
    // For the page features (gtk_page.h), which outlive no backend.
    [[nodiscard]] BackendHost* page_host() const { return host(); }

private:
    Result<void> init_impl(BackendHost& host) override;
    Result<int> run_impl(std::function<void()> on_ready) override;
    void quit_impl(int code) override;
    void add_user_script_impl(UserScript script) override { m_scripts.push_back(std::move(script)); }
    void add_script_message_handler_impl(std::string name, ScriptWorld world,
                                         ScriptMessageHandler handler) override {
        m_handlers.push_back(std::make_unique<MessageHandlerEntry>(
            MessageHandlerEntry{std::move(name), std::move(world), std::move(handler)}));
    }
    Result<void> set_menu_impl(const Menu& menu) override;
    Result<std::unique_ptr<BackendWindow>> create_window_impl(const WindowSettings& window,
                                                              const std::string& url) override;
    void show_impl(BackendWindow& window) override;
    void unminimize_impl(BackendWindow& window) override;
    void set_focus_impl(BackendWindow& window) override;
    void navigate_impl(BackendWindow& window, const std::string& url) override;
    void eval_impl(BackendWindow& window, const std::string& script) override;
    void go_back_impl(BackendWindow& window) override;
    void go_forward_impl(BackendWindow& window) override;
    void close_impl(BackendWindow& window) override;
    Result<std::string> url_impl(BackendWindow& window) override;
    WindowState state_impl(BackendWindow& window) override;
    void toggle_maximize_impl(BackendWindow& window) override;
    void toggle_devtools_impl(BackendWindow& window) override;
    Result<Rect> webview_bounds_impl(BackendWindow& window) override;
    std::optional<Monitor> current_monitor_impl(BackendWindow& window) override;
    std::vector<Monitor> monitors_impl() override;
    std::optional<Monitor> primary_monitor_impl() override;
    std::optional<std::pair<double, double>> cursor_position_impl() override;
    std::string theme_impl() override;
    void show_message_impl(BackendWindow* parent, const MessageBox& box,
                           MessageDone done) override {
        show_message_box(parent ? entry_of(*parent).window : nullptr, box, std::move(done));
    }
    void show_file_chooser_impl(BackendWindow* parent, const FileChooser& chooser,
                                FileDone done) override {
        show_file_chooser_dialog(parent ? entry_of(*parent).window : nullptr, chooser,
                                 std::move(done));
    }
    void open_progress_impl(const std::string& id, const std::string& title,
                            const std::string& heading) override {
        m_progress.open(id, title, heading);
    }
    void set_progress_impl(const std::string& id, std::optional<double> fraction) override {
        m_progress.set(id, fraction);
    }
    void close_progress_impl(const std::string& id) override { m_progress.close(id); }
    // Context menus that pages build (gtk_menus.cpp).
    void popup_menu_impl(BackendWindow& window, const MenuItem& menu,
                         std::optional<std::pair<double, double>> at) override {
        popup_context_menu(
            GTK_WIDGET(entry_of(window).web_view), menu, at,
            [token = m_token](const std::string& id) {
                if (token->backend)
                    token->backend->on_item(id);
            },
            &gtk_accelerator);
    }

    WindowEntry* active_entry();
    void install_role_actions();
    GMenu* build_submenu(const MenuItem& submenu);
    void add_action(const std::string& name, MenuRole role, std::string id);
    void register_scheme_once();
    void wire_web_view(WindowEntry* raw, WebKitWebView* web_view);

    Options m_options;
    std::shared_ptr<Token> m_token;
    GtkApplication* m_app = nullptr; // owned
    std::function<void()> m_on_ready;
    bool m_ready_called = false;
    bool m_scheme_registered = false;
    std::optional<int> m_exit_code;
    std::vector<UserScript> m_scripts;
    std::vector<std::unique_ptr<MessageHandlerEntry>> m_handlers;
    ProgressWindows m_progress;

    // The pages' permission requests and notifications, for every window.
    std::shared_ptr<Permissions> m_permissions;
    std::shared_ptr<Notifications> m_notifications;
    GMenu* m_menubar = nullptr; // owned; the one model every window's menu bar shows
    std::vector<std::string> m_item_actions;
    std::size_t m_next_item_action = 0;
    struct AboutInfo {
        std::string name, version;
    } m_about;
};

// --- C callbacks that are not signals: one catch each -----------------------------------------

void scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
    auto* token = static_cast<std::shared_ptr<Token>*>(data);
    try {
        if ((*token)->backend) {
            (*token)->backend->serve(request);
            return;
        }
    } catch (const std::exception& e) {
        log::debug("gtk", e.what());
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

bool is_content_uri(std::string_view uri) {
    return uri.starts_with(content_scheme) && uri.substr(std::string_view(content_scheme).size())
                                                  .starts_with("://");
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

void delete_token(gpointer data) {
    delete static_cast<std::shared_ptr<Token>*>(data);
}

Monitor describe(GdkMonitor* monitor) {
    Monitor out;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* connector = gdk_monitor_get_connector(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    out.name = connector ? connector : model ? model : "";
    out.scale_factor = scale;
    out.x = area.x * scale;
    out.y = area.y * scale;
    out.width = area.width * scale;
    out.height = area.height * scale;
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

// --- lifecycle -------------------------------------------------------------------------------

GtkBackend::~GtkBackend() {
    assert_main_thread();
    m_token->backend = nullptr;
    for (BackendWindow* window : windows()) {
        auto& entry = entry_of(*window);
        entry.backend = nullptr;
        gtk_window_destroy(entry.window);
    }
    drop_all_windows();
    if (m_app)
        g_object_unref(m_app);
    if (m_menubar)
        g_object_unref(m_menubar);
}

Result<void> GtkBackend::init_impl(BackendHost&) {
    // Single instance is our own socket service, not D-Bus uniqueness.
    m_app = gtk_application_new(m_options.application_id.empty() ? nullptr
                                                                 : m_options.application_id.c_str(),
                                G_APPLICATION_NON_UNIQUE);
    if (!m_app)
        return make_error("cannot create the GTK application");
    connect<void, GApplication*>(m_app, "activate", [token = m_token](GApplication*) {
        if (token->backend)
            token->backend->on_activate();
    });
    m_menubar = g_menu_new();
    return {};
}

Result<int> GtkBackend::run_impl(std::function<void()> on_ready) {
    m_on_ready = std::move(on_ready);
    // No arguments: GApplication must not interpret ours.
    int status = g_application_run(G_APPLICATION(m_app), 0, nullptr);
    return m_exit_code.value_or(status);
}

void GtkBackend::on_activate() {
    if (std::exchange(m_ready_called, true))
        return;
    install_role_actions();
    install_browser_accels(m_app);
    install_window_icon();
    gtk_application_set_menubar(m_app, G_MENU_MODEL(m_menubar));
    if (m_on_ready)
        m_on_ready();
}

void GtkBackend::quit_impl(int code) {
    if (!m_exit_code)
        m_exit_code = code;
    g_application_quit(G_APPLICATION(m_app));
}

void GtkBackend::wake_main() {
    // Any thread. g_idle_add is thread-safe; sources of equal priority run in the order they
    // were added, and the host's own queue keeps issue order in any case.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // drain_main_queue catches what each posted closure throws.
            if (GtkBackend* backend = (*static_cast<std::shared_ptr<Token>*>(data))->backend)
                backend->drain();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Token>(m_token), delete_token);
}

// --- windows ---------------------------------------------------------------------------------

void GtkBackend::register_scheme_once() {
    if (std::exchange(m_scheme_registered, true))
        return;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, content_scheme, scheme_cb,
                                           new std::shared_ptr<Token>(m_token), delete_token);
    // Secure, so that an https page may load images and scripts from it; not "local", which
    // would block everything from remote pages.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), content_scheme);
    if (!m_options.trusted_test_certificate.empty()) {
        GError* error = nullptr;
        GTlsCertificate* cert =
            g_tls_certificate_new_from_file(m_options.trusted_test_certificate.c_str(), &error);
        if (cert) {
            webkit_network_session_allow_tls_certificate_for_host(
                application_session(m_options.application_id), cert, "127.0.0.1");
            allow_certificate_for_host(cert, "127.0.0.1");
            g_object_unref(cert);
        } else {
            log::debug("gtk", std::string("test certificate: ") + error->message);
            g_error_free(error);
        }
    }
}

Result<std::unique_ptr<BackendWindow>>
GtkBackend::create_window_impl(const WindowSettings& config, const std::string& url) {
    register_scheme_once();

    auto entry = std::make_unique<WindowEntry>(config.label);
    entry->backend = this;
    entry->center = config.center;

    GtkWidget* window = gtk_application_window_new(m_app);
    entry->window = GTK_WINDOW(window);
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
    for (const auto& script : m_scripts) {
        WebKitUserScript* user_script =
            script.world.is_page()
                ? webkit_user_script_new(
                      script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                : webkit_user_script_new_for_world(script.source.c_str(),
                                                   WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                   script.world.name.c_str(), nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    WindowEntry* raw = entry.get();
    for (const auto& handler : m_handlers) {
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
    wire_web_view(raw, entry->web_view);
    if (!m_options.start_page_target.empty() &&
        is_content_uri(url))
        entry->preload = std::make_unique<StartPagePreload>(
            entry->web_view, url, m_options.start_page_target,
            [this, raw](WebKitWebView* view) { wire_web_view(raw, view); },
            [raw](WebKitWebView* view) { raw->web_view = view; });
    GtkWidget* views = entry->preload ? entry->preload->widget() : web_view;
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

WindowEntry* GtkBackend::active_entry() {
    GtkWindow* active = gtk_application_get_active_window(m_app);
    auto all = windows();
    for (BackendWindow* window : all) {
        if (entry_of(*window).window == active)
            return &entry_of(*window);
    }
    return all.empty() ? nullptr : &entry_of(*all.front());
}

void GtkBackend::show_impl(BackendWindow& window) {
    gtk_widget_set_visible(GTK_WIDGET(entry_of(window).window), TRUE);
}

void GtkBackend::unminimize_impl(BackendWindow& window) {
    gtk_window_unminimize(entry_of(window).window);
}

void GtkBackend::set_focus_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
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
    gtk_window_close(entry_of(window).window);
}

Result<std::string> GtkBackend::url_impl(BackendWindow& window) {
    const char* uri = webkit_web_view_get_uri(entry_of(window).web_view);
    if (!uri)
        return make_error(ErrorKind::NotFound, "the web view has no URL");
    return std::string(uri);
}

WindowState GtkBackend::state_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
    WindowState s;
    s.label = entry.label();
    const char* title = gtk_window_get_title(entry.window);
    s.title = title ? title : "";
    GtkWidget* widget = GTK_WIDGET(entry.window);
    s.inner_width = gtk_widget_get_width(widget);
    s.inner_height = gtk_widget_get_height(widget);
    s.outer_width = s.inner_width;
    s.outer_height = s.inner_height;
    s.scale_factor = gtk_widget_get_scale_factor(widget);
    s.visible = gtk_widget_get_visible(widget);
    s.maximized = gtk_window_is_maximized(entry.window);
    s.fullscreen = gtk_window_is_fullscreen(entry.window);
    s.focused = gtk_window_is_active(entry.window);
    s.decorated = gtk_window_get_decorated(entry.window);
    s.resizable = gtk_window_get_resizable(entry.window);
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
        if (XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &x, &y,
                                  &child)) {
            s.x = static_cast<int>(x / s.scale_factor);
            s.y = static_cast<int>(y / s.scale_factor);
        }
        if (auto frame = x11_frame_extents(xdisplay, xid)) {
            const auto& [left, right, top, bottom] = *frame;
            s.outer_width += static_cast<int>((left + right) / s.scale_factor);
            s.outer_height += static_cast<int>((top + bottom) / s.scale_factor);
        }
    }
    return s;
}

void GtkBackend::toggle_maximize_impl(BackendWindow& window) {
    GtkWindow* w = entry_of(window).window;
    if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
    else
        gtk_window_maximize(w);
}

void GtkBackend::toggle_devtools_impl(BackendWindow& window) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(entry_of(window).web_view);
    if (webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else
        webkit_web_inspector_show(inspector);
}

Result<Rect> GtkBackend::webview_bounds_impl(BackendWindow& window) {
    auto& entry = entry_of(window);
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(GTK_WIDGET(entry.web_view), GTK_WIDGET(entry.window), &bounds))
        return make_error(ErrorKind::NotFound, "web view not found: " + entry.label());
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
    GListModel* list = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(list, i));
        out.push_back(describe(monitor));
        g_object_unref(monitor);
    }
    return out;
}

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
    const bool dark_name = name && std::strstr(name, "-dark") != nullptr;
    g_free(name);
    return prefer_dark || dark_name ? "dark" : "light";
}

// --- content, navigation, script messages -----------------------------------------------------

namespace {

// The relay's question: which message handler is this web view's window's. Asked from the
// relay's isolated world, which the page's content security policy does not bind, by frames of
// any origin (a sandboxed frame's is "null"); the answer names no secret, only the window.
void answer_handler_query(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* suffix =
        view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kHandlerSuffixKey))
             : nullptr;
    const std::string body = suffix ? suffix : "";
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    // A view that is none of ours gets no handler: its relay stays silent.
    webkit_uri_scheme_response_set_status(reply, suffix ? 200 : 404, nullptr);
    webkit_uri_scheme_response_set_content_type(reply, "text/plain");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

void GtkBackend::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri && std::string_view(uri) == std::string(content_scheme) + "://localhost" +
                                            std::string(bridge::kHandlerQueryPath)) {
        answer_handler_query(request);
        return;
    }
    ContentResponse response = host()->serve_content(ContentRequest{uri ? uri : ""});
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* reply =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    std::string content_type = "application/octet-stream";
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            content_type = value;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_content_type(reply, content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

bool GtkBackend::decide(WindowEntry* entry, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type) {
    // Navigation actions of every frame (the web view reports iframes here too, and redirects),
    // and new-window requests from links. Responses are not navigations: a download is decided
    // there, and is never submitted to the hooks.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return false;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri)
        return false;
    // A new-window link: a second window goes on to "create" (gtk_new_windows.cpp).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        if (host()->decide_new_window(entry->label(), uri) == NewWindowDecision::ChildWindow)
            return false;
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (host()->decide_navigation(entry->label(), uri) == NavigationDecision::Deny) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false; // WebKit's default handling
}

std::function<void()> GtkBackend::bind_popup_messages(WebKitUserContentManager* content,
                                                      const std::string& label) {
    struct Bound {
        std::string name;
        std::string world; // empty: the page world
        gulong signal = 0;
    };
    std::vector<Bound> bound;
    const std::string suffix = handler_suffix(label);
    for (const auto& handler : m_handlers) {
        Bound b{handler->name + suffix, handler->world.is_page() ? "" : handler->world.name, 0};
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, b.name.c_str(), b.world.empty() ? nullptr : b.world.c_str())) {
            // The pop-up's relay finds no handler of its own and stays silent.
            log::debug("gtk", "no message handler " + b.name + " for " + label);
            continue;
        }
        const std::string signal = "script-message-with-reply-received::" + b.name;
        b.signal =
            connect<gboolean, WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*>(
                content, signal.c_str(),
                [token = m_token, label,
                 handler = handler.get()](WebKitUserContentManager*, JSCValue* value,
                                          WebKitScriptMessageReply* reply) -> gboolean {
                    if (!token->backend)
                        return FALSE;
                    token->backend->on_script_message(label, handler, value, reply);
                    return TRUE;
                },
                [](WebKitUserContentManager*, JSCValue*,
                   WebKitScriptMessageReply* reply) -> gboolean {
                    webkit_script_message_reply_return_error_message(reply, "internal error");
                    return TRUE;
                });
        bound.push_back(std::move(b));
    }
    g_object_ref(content);
    return [content, bound = std::move(bound)] {
        for (const auto& b : bound) {
            g_signal_handler_disconnect(content, b.signal);
            webkit_user_content_manager_unregister_script_message_handler(
                content, b.name.c_str(), b.world.empty() ? nullptr : b.world.c_str());
        }
        g_object_unref(content);
    };
}

void GtkBackend::on_script_message(const std::string& label, MessageHandlerEntry* handler,
                                   JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text ? text : "";
        g_free(text);
    } else {
        char* json = jsc_value_to_json(value, 0);
        message = json ? json : "null";
        g_free(json);
    }
    JSCContext* context = jsc_value_get_context(value);
    struct Pending {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };
    auto* pending =
        new Pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
    auto pending_holder = std::shared_ptr<Pending>(pending, [](Pending* p) {
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
        delete p;
    });
    Responder responder([pending_holder](Responder::Answer answer) {
        // Answers may come from any thread; WebKit must be called on the main one.
        struct Delivery {
            std::shared_ptr<Pending> pending;
            Responder::Answer answer;
        };
        auto* delivery = new Delivery{pending_holder, std::move(answer)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* d = static_cast<Delivery*>(data);
                if (auto* rejection = std::get_if<Responder::Rejection>(&d->answer)) {
                    webkit_script_message_reply_return_error_message(d->pending->reply,
                                                                     rejection->message.c_str());
                } else {
                    std::string json = std::get<nlohmann::json>(d->answer).dump();
                    JSCValue* result = jsc_value_new_from_json(d->pending->context, json.c_str());
                    webkit_script_message_reply_return_value(d->pending->reply, result);
                    g_object_unref(result);
                }
                return G_SOURCE_REMOVE;
            },
            delivery, [](gpointer data) { delete static_cast<Delivery*>(data); });
    });
    handler->handler(label, message, std::move(responder));
}

// --- menus -----------------------------------------------------------------------------------

namespace {

struct RoleAction {
    MenuRole role;
    const char* action;
    const char* accel;       // bound by GTK
    const char* shown_accel; // only shown: the web view handles these keys itself
};

// Services, Hide Others and Show All are macOS application services without a GTK counterpart;
// their items are left out of the menu. Hide maps to minimising every window.
constexpr RoleAction role_actions[] = {
    {MenuRole::About, "kiln-about", nullptr, nullptr},
    {MenuRole::Hide, "kiln-hide", nullptr, nullptr},
    {MenuRole::Quit, "kiln-quit", "<Control>q", nullptr},
    {MenuRole::CloseWindow, "kiln-close-window", "<Control>w", nullptr},
    {MenuRole::Undo, "kiln-undo", nullptr, "<Control>z"},
    {MenuRole::Redo, "kiln-redo", nullptr, "<Control><Shift>z"},
    {MenuRole::Cut, "kiln-cut", nullptr, "<Control>x"},
    {MenuRole::Copy, "kiln-copy", nullptr, "<Control>c"},
    {MenuRole::Paste, "kiln-paste", nullptr, "<Control>v"},
    {MenuRole::SelectAll, "kiln-select-all", nullptr, "<Control>a"},
    {MenuRole::Fullscreen, "kiln-fullscreen", "F11", nullptr},
    {MenuRole::Minimize, "kiln-minimize", nullptr, nullptr},
    {MenuRole::Zoom, "kiln-zoom", nullptr, nullptr},
    // Their keys are bound by install_browser_accels (several keys each).
    {MenuRole::Reload, "kiln-reload", nullptr, nullptr},
    {MenuRole::ForceReload, "kiln-force-reload", nullptr, nullptr},
    {MenuRole::Find, "kiln-find", nullptr, nullptr},
    {MenuRole::Print, "kiln-print", nullptr, nullptr},
    {MenuRole::ForgetPermissions, "kiln-forget-permissions", nullptr, nullptr},
};

const RoleAction* find_role(MenuRole role) {
    for (const auto& r : role_actions) {
        if (r.role == role)
            return &r;
    }
    return nullptr;
}

} // namespace

void GtkBackend::add_action(const std::string& name, MenuRole role, std::string id) {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    connect<void, GSimpleAction*, GVariant*>(
        action, "activate", [token = m_token, role, id = std::move(id)](GSimpleAction*, GVariant*) {
            GtkBackend* backend = token->backend;
            if (!backend)
                return;
            if (role == MenuRole::None)
                backend->on_item(id);
            else
                backend->on_role(role);
        });
    g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action));
    g_object_unref(action);
}

void GtkBackend::install_role_actions() {
    for (const auto& r : role_actions) {
        add_action(r.action, r.role, {});
        if (r.accel) {
            std::string detailed = std::string("app.") + r.action;
            const char* accels[] = {r.accel, nullptr};
            gtk_application_set_accels_for_action(m_app, detailed.c_str(), accels);
        }
    }
}

void GtkBackend::on_role(MenuRole role) {
    WindowEntry* entry = active_entry();
    auto edit = [&](const char* command) {
        if (entry)
            webkit_web_view_execute_editing_command(entry->web_view, command);
    };
    switch (role) {
    case MenuRole::About:
        gtk_show_about_dialog(entry ? entry->window : nullptr, "program-name", m_about.name.c_str(),
                              "version", m_about.version.c_str(), nullptr);
        break;
    case MenuRole::Hide:
        for (BackendWindow* w : windows())
            gtk_window_minimize(entry_of(*w).window);
        break;
    case MenuRole::Quit:
        // Each page is asked first (beforeunload); the loop ends with the last window.
        if (windows().empty())
            quit(0);
        for (BackendWindow* w : windows())
            close_through_page(entry_of(*w).window);
        break;
    case MenuRole::CloseWindow:
        if (entry)
            gtk_window_close(entry->window);
        break;
    case MenuRole::Undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case MenuRole::Redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        break;
    case MenuRole::Cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        break;
    case MenuRole::Copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        break;
    case MenuRole::Paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case MenuRole::SelectAll:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case MenuRole::Fullscreen:
        if (entry) {
            if (gtk_window_is_fullscreen(entry->window))
                gtk_window_unfullscreen(entry->window);
            else
                gtk_window_fullscreen(entry->window);
        }
        break;
    case MenuRole::Minimize:
        if (entry)
            gtk_window_minimize(entry->window);
        break;
    case MenuRole::Zoom:
        if (entry) {
            if (gtk_window_is_maximized(entry->window))
                gtk_window_unmaximize(entry->window);
            else
                gtk_window_maximize(entry->window);
        }
        break;
    case MenuRole::ForgetPermissions:
        if (m_permissions)
            m_permissions->forget_all();
        break;
    default:
        if (entry)
            run_browser_role(role, entry->window, entry->web_view);
        break;
    }
}

void GtkBackend::on_item(const std::string& id) {
    if (host())
        host()->menu_event(id);
}

GMenu* GtkBackend::build_submenu(const MenuItem& submenu) {
    // GMenu has no separator item: separators split a menu into sections.
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& item : submenu.children) {
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            flush();
            break;
        case MenuItem::Kind::Submenu: {
            GMenu* child = build_submenu(item);
            g_menu_append_submenu(section, item.text.c_str(), G_MENU_MODEL(child));
            g_object_unref(child);
            break;
        }
        case MenuItem::Kind::Item: {
            std::string action;
            std::string shown;
            if (item.role == MenuRole::None) {
                // Never a name an earlier menu used: GTK keeps showing an accelerator once
                // given to a name, even after it is removed.
                std::string name = "kiln-item-" + std::to_string(m_next_item_action++);
                if (item.checked) // a page's check item (gtk_menus.cpp)
                    add_check_action(G_ACTION_MAP(m_app), name, *item.checked,
                                     [token = m_token, id = item.id] {
                                         if (token->backend)
                                             token->backend->on_item(id);
                                     });
                else
                    add_action(name, MenuRole::None, item.id);
                m_item_actions.push_back(name);
                GAction* a = g_action_map_lookup_action(G_ACTION_MAP(m_app), name.c_str());
                g_simple_action_set_enabled(G_SIMPLE_ACTION(a), item.enabled);
                action = "app." + name;
                if (item.accelerator) {
                    std::string accel = gtk_accelerator(*item.accelerator);
                    if (!accel.empty()) {
                        const char* accels[] = {accel.c_str(), nullptr};
                        gtk_application_set_accels_for_action(m_app, action.c_str(), accels);
                    }
                }
            } else {
                const RoleAction* role = find_role(item.role);
                if (!role)
                    break; // a macOS-only role: no GTK counterpart
                action = std::string("app.") + role->action;
                if (role->shown_accel)
                    shown = role->shown_accel;
            }
            GMenuItem* menu_item = g_menu_item_new(item.text.c_str(), action.c_str());
            if (!shown.empty())
                g_menu_item_set_attribute(menu_item, "accel", "s", shown.c_str());
            set_item_icon(menu_item, item);
            g_menu_append_item(section, menu_item);
            g_object_unref(menu_item);
            break;
        }
        }
    }
    flush();
    g_object_unref(section);
    return menu;
}

Result<void> GtkBackend::set_menu_impl(const Menu& menu) {
    if (!m_app)
        return make_error("the application is not running");
    // The old items leave the menu bar before their accelerators go. A menu item on screen shows
    // its accelerator through a shortcut controller of GTK's own, which GTK 4.8 releases twice
    // when the item's accelerator is taken away while the item still exists (a GLib critical,
    // then memory used after it was freed). With the items gone first, no item is left to
    // be told.
    g_menu_remove_all(m_menubar);
    // Replace, never pile up: drop the previous menu's item actions and their accelerators.
    for (const auto& name : m_item_actions) {
        std::string detailed = "app." + name;
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(m_app, detailed.c_str(), none);
        g_action_map_remove_action(G_ACTION_MAP(m_app), name.c_str());
    }
    m_item_actions.clear();
    m_about = {menu.app_name, menu.app_version};
    for (const auto& submenu : menu.submenus) {
        if (submenu.kind != MenuItem::Kind::Submenu)
            continue;
        GMenu* built = build_submenu(submenu);
        g_menu_append_submenu(m_menubar, submenu.text.c_str(), G_MENU_MODEL(built));
        g_object_unref(built);
    }
    return {};
}

std::unique_ptr<Backend> make_backend(Options options) {
    return std::make_unique<GtkBackend>(std::move(options));
}

} // namespace velto::kiln::gtk
