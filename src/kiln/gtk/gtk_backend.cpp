#include "kiln/gtk/gtk_backend.h"
#include "kiln/gtk/web_processes.h"
#include "kiln/gtk/window_icon.h"

#include "base/main_thread.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <X11/Xlib.h>
// Xlib's macro would otherwise replace MenuRole::None.
#undef None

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

struct WindowEntry;

// One message handler as registered in one window's content manager: the UI-process signal
// carries no web view, so the binding is what tells which window posted.
struct HandlerBinding {
    WindowEntry* window = nullptr;
    MessageHandlerEntry* handler = nullptr;
};

struct WindowEntry {
    GtkBackend* backend = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* web_view = nullptr;
    WebKitUserContentManager* content = nullptr; // one reference of ours
    bool center = false;
    std::vector<std::unique_ptr<HandlerBinding>> bindings;

    ~WindowEntry() {
        if (!content)
            return;
        for (auto& binding : bindings)
            g_signal_handlers_disconnect_by_data(content, binding.get());
        g_object_unref(content);
    }
};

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
    Result<void> init(BackendHost& host) override;
    Result<int> run(std::function<void()> on_ready) override;
    void quit(int code) override;
    void wake_main() override;
    void add_user_script(UserScript script) override { m_scripts.push_back(std::move(script)); }
    void add_script_message_handler(std::string name, ScriptWorld world,
                                    ScriptMessageHandler handler) override {
        m_handlers.push_back(std::make_unique<MessageHandlerEntry>(
            MessageHandlerEntry{std::move(name), std::move(world), std::move(handler)}));
    }
    Result<void> create_window(const config::WindowConfig& window, const std::string& url) override;
    Result<void> show(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> set_focus(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> eval(const std::string& label, const std::string& script) override;
    Result<void> close(const std::string& label) override;
    Result<std::string> url(const std::string& label) override;
    Result<WindowState> state(const std::string& label) override;
    Result<void> set_menu(const Menu& menu) override;

    // Signal handlers, reached through static trampolines.
    void on_activate();
    void on_window_destroyed(WindowEntry* entry);
    void serve(WebKitURISchemeRequest* request);
    bool decide(WindowEntry* entry, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void on_script_message(HandlerBinding* binding, JSCValue* value,
                           WebKitScriptMessageReply* reply);
    void on_role(MenuRole role);
    void on_item(const std::string& id);

private:
    Result<WindowEntry*> find(const std::string& label);
    WindowEntry* active_entry();
    void install_role_actions();
    GMenu* build_submenu(const MenuItem& submenu, std::vector<std::string>& accels_out);
    void register_scheme_once();

    Options m_options;
    std::shared_ptr<Token> m_token;
    BackendHost* m_host = nullptr;
    GtkApplication* m_app = nullptr; // owned
    std::function<void()> m_on_ready;
    bool m_ready_called = false;
    bool m_scheme_registered = false;
    std::optional<int> m_exit_code;
    std::map<std::string, std::unique_ptr<WindowEntry>> m_windows;
    std::vector<UserScript> m_scripts;
    std::vector<std::unique_ptr<MessageHandlerEntry>> m_handlers;

    GMenu* m_menubar = nullptr; // owned; the one model every window's menu bar shows
    std::vector<std::string> m_item_actions;
    struct AboutInfo {
        std::string name, version;
    } m_about;
};

Error not_found(const std::string& label) {
    return Error(ErrorKind::NotFound, "window `" + label + "` not found");
}

// --- trampolines: no exception may cross into GLib -------------------------------------------

void activate_cb(GApplication*, gpointer self) {
    try {
        static_cast<GtkBackend*>(self)->on_activate();
    } catch (...) {
    }
}

void window_destroy_cb(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (entry->backend)
        entry->backend->on_window_destroyed(entry);
}

void scheme_cb(WebKitURISchemeRequest* request, gpointer data) {
    auto* token = static_cast<std::shared_ptr<Token>*>(data);
    if (!(*token)->backend) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "shutting down");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    try {
        (*token)->backend->serve(request);
    } catch (...) {
    }
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (!entry->backend)
        return FALSE;
    try {
        return entry->backend->decide(entry, decision, type) ? TRUE : FALSE;
    } catch (...) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
}

gboolean script_message_cb(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<HandlerBinding*>(data);
    GtkBackend* backend = binding->window->backend;
    if (!backend)
        return FALSE;
    try {
        backend->on_script_message(binding, value, reply);
    } catch (...) {
        webkit_script_message_reply_return_error_message(reply, "internal error");
    }
    return TRUE;
}

void realize_cb(GtkWidget* widget, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (!entry->center)
        return;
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

} // namespace

// --- lifecycle -------------------------------------------------------------------------------

GtkBackend::~GtkBackend() {
    assert_main_thread();
    m_token->backend = nullptr;
    for (auto& [label, entry] : m_windows) {
        entry->backend = nullptr;
        g_signal_handlers_disconnect_by_data(entry->window, entry.get());
        g_signal_handlers_disconnect_by_data(entry->web_view, entry.get());
        gtk_window_destroy(entry->window);
    }
    m_windows.clear();
    if (m_app) {
        g_signal_handlers_disconnect_by_data(m_app, this);
        g_object_unref(m_app);
    }
    if (m_menubar)
        g_object_unref(m_menubar);
}

Result<void> GtkBackend::init(BackendHost& host) {
    assert_main_thread();
    m_host = &host;
    // Single instance is our own socket service, not D-Bus uniqueness.
    m_app = gtk_application_new(m_options.application_id.empty() ? nullptr
                                                                 : m_options.application_id.c_str(),
                                G_APPLICATION_NON_UNIQUE);
    if (!m_app)
        return make_error("cannot create the GTK application");
    g_signal_connect(m_app, "activate", G_CALLBACK(activate_cb), this);
    m_menubar = g_menu_new();
    return {};
}

Result<int> GtkBackend::run(std::function<void()> on_ready) {
    assert_main_thread();
    m_on_ready = std::move(on_ready);
    // No arguments: GApplication must not interpret ours.
    int status = g_application_run(G_APPLICATION(m_app), 0, nullptr);
    return m_exit_code.value_or(status);
}

void GtkBackend::on_activate() {
    if (std::exchange(m_ready_called, true))
        return;
    install_role_actions();
    install_window_icon();
    gtk_application_set_menubar(m_app, G_MENU_MODEL(m_menubar));
    if (m_on_ready)
        m_on_ready();
}

void GtkBackend::quit(int code) {
    assert_main_thread();
    if (!m_exit_code)
        m_exit_code = code;
    g_application_quit(G_APPLICATION(m_app));
}

void GtkBackend::wake_main() {
    // Any thread. g_idle_add is thread-safe; sources of equal priority run in the order they
    // were added, and the host's own queue keeps issue order in any case.
    struct Wake {
        static gboolean cb(gpointer data) {
            auto* token = static_cast<std::shared_ptr<Token>*>(data);
            if (GtkBackend* backend = (*token)->backend) {
                if (backend->m_host)
                    backend->m_host->drain_main_queue();
            }
            return G_SOURCE_REMOVE;
        }
    };
    g_idle_add_full(G_PRIORITY_DEFAULT, Wake::cb, new std::shared_ptr<Token>(m_token),
                    delete_token);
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
                webkit_network_session_get_default(), cert, "127.0.0.1");
            g_object_unref(cert);
        } else {
            g_error_free(error);
        }
    }
}

Result<void> GtkBackend::create_window(const config::WindowConfig& config, const std::string& url) {
    assert_main_thread();
    if (m_windows.contains(config.label))
        return make_error("a window labelled `" + config.label + "` already exists");
    register_scheme_once();

    auto entry = std::make_unique<WindowEntry>();
    entry->backend = this;
    entry->label = config.label;
    entry->center = config.center;

    GtkWidget* window = gtk_application_window_new(m_app);
    entry->window = GTK_WINDOW(window);
    // Lets the bridge and the dialog service find a window by label (gtk/bridge_platform.h).
    g_object_set_data_full(G_OBJECT(window), "kiln-label", g_strdup(config.label.c_str()), g_free);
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

    // Title bar. The overlay and transparent styles let the content reach the window's top edge
    // with the window buttons floating over it. GTK's nearest form is one client-side header bar
    // that is the whole top strip: it carries the menu bar and the window buttons, in the
    // desktop's order, and no title when the title is hidden. GTK offers no per-button
    // placement, so the buttons' 16/12 point inset is left to the theme's header-bar padding.
    // The ordinary style keeps the window manager's title bar with the menu bar under it.
    bool overlay = config.title_bar_style != config::TitleBarStyle::Visible;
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
    for (const auto& handler : m_handlers) {
        const char* world = handler->world.is_page() ? nullptr : handler->world.name.c_str();
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, handler->name.c_str(), world))
            continue;
        auto binding = std::make_unique<HandlerBinding>(HandlerBinding{entry.get(), handler.get()});
        std::string signal = "script-message-with-reply-received::" + handler->name;
        g_signal_connect(content, signal.c_str(), G_CALLBACK(script_message_cb), binding.get());
        entry->bindings.push_back(std::move(binding));
    }

    WebKitSettings* settings = webkit_settings_new();
    // Replaces the default wholly: scripts and every request see exactly this text.
    webkit_settings_set_user_agent(settings, config.user_agent.c_str());
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, config.devtools);
    // Drawing and process-model settings for a one-window client (web_processes.cpp).
    apply_web_view_policy(settings);

    GtkWidget* web_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings,
                                                  "user-content-manager", content, nullptr));
    g_object_unref(settings);
    entry->web_view = WEBKIT_WEB_VIEW(web_view);
    entry->content = content; // our reference, kept until the bindings are disconnected
    gtk_widget_set_hexpand(web_view, TRUE);
    gtk_widget_set_vexpand(web_view, TRUE);
    gtk_window_set_child(entry->window, web_view);

    g_signal_connect(web_view, "decide-policy", G_CALLBACK(decide_policy_cb), entry.get());
    g_signal_connect(window, "realize", G_CALLBACK(realize_cb), entry.get());
    g_signal_connect(window, "destroy", G_CALLBACK(window_destroy_cb), entry.get());

    WindowEntry* raw = entry.get();
    m_windows.emplace(config.label, std::move(entry));

    webkit_web_view_load_uri(raw->web_view, url.c_str());
    if (config.visible) {
        gtk_window_present(raw->window);
        if (config.focus)
            gtk_widget_grab_focus(web_view);
    }
    return {};
}

void GtkBackend::on_window_destroyed(WindowEntry* entry) {
    std::string label = entry->label;
    entry->backend = nullptr;
    // The entry is freed after the destroy signal has finished with it.
    auto it = m_windows.find(label);
    if (it != m_windows.end()) {
        WindowEntry* owned = it->second.release();
        m_windows.erase(it);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                delete static_cast<WindowEntry*>(data);
                return G_SOURCE_REMOVE;
            },
            owned, nullptr);
    }
    if (m_host)
        m_host->window_destroyed(label);
}

Result<WindowEntry*> GtkBackend::find(const std::string& label) {
    assert_main_thread();
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return std::unexpected(not_found(label));
    return it->second.get();
}

WindowEntry* GtkBackend::active_entry() {
    GtkWindow* active = gtk_application_get_active_window(m_app);
    for (auto& [label, entry] : m_windows) {
        if (entry->window == active)
            return entry.get();
    }
    return m_windows.empty() ? nullptr : m_windows.begin()->second.get();
}

Result<void> GtkBackend::show(const std::string& label) {
    auto entry = find(label);
    if (!entry)
        return std::unexpected(entry.error());
    gtk_widget_set_visible(GTK_WIDGET((*entry)->window), TRUE);
    return {};
}

Result<void> GtkBackend::unminimize(const std::string& label) {
    auto entry = find(label);
    if (!entry)
        return std::unexpected(entry.error());
    gtk_window_unminimize((*entry)->window);
    return {};
}

Result<void> GtkBackend::set_focus(const std::string& label) {
    auto entry = find(label);
    if (!entry)
        return std::unexpected(entry.error());
    gtk_window_present((*entry)->window);
    gtk_widget_grab_focus(GTK_WIDGET((*entry)->web_view));
    return {};
}

Result<void> GtkBackend::navigate(const std::string& label, const std::string& url) {
    auto entry = find(label);
    if (!entry)
        return std::unexpected(entry.error());
    webkit_web_view_load_uri((*entry)->web_view, url.c_str());
    return {};
}

Result<void> GtkBackend::eval(const std::string& label, const std::string& script) {
    auto entry = find(label);
    if (!entry)
        return std::unexpected(entry.error());
    webkit_web_view_evaluate_javascript((*entry)->web_view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
}

Result<void> GtkBackend::close(const std::string& label) {
    auto entry = find(label);
    if (!entry)
        return std::unexpected(entry.error());
    gtk_window_close((*entry)->window);
    return {};
}

Result<std::string> GtkBackend::url(const std::string& label) {
    auto entry = find(label);
    if (!entry)
        return std::unexpected(entry.error());
    const char* uri = webkit_web_view_get_uri((*entry)->web_view);
    if (!uri)
        return make_error(ErrorKind::NotFound, "the web view has no URL");
    return std::string(uri);
}

Result<WindowState> GtkBackend::state(const std::string& label) {
    auto found = find(label);
    if (!found)
        return std::unexpected(found.error());
    WindowEntry* entry = *found;
    WindowState s;
    s.label = label;
    const char* title = gtk_window_get_title(entry->window);
    s.title = title ? title : "";
    GtkWidget* widget = GTK_WIDGET(entry->window);
    s.inner_width = gtk_widget_get_width(widget);
    s.inner_height = gtk_widget_get_height(widget);
    s.outer_width = s.inner_width;
    s.outer_height = s.inner_height;
    s.scale_factor = gtk_widget_get_scale_factor(widget);
    s.visible = gtk_widget_get_visible(widget);
    s.maximized = gtk_window_is_maximized(entry->window);
    s.fullscreen = gtk_window_is_fullscreen(entry->window);
    s.focused = gtk_window_is_active(entry->window);
    s.decorated = gtk_window_get_decorated(entry->window);
    s.resizable = gtk_window_get_resizable(entry->window);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface && GDK_IS_TOPLEVEL(surface))
        s.minimized =
            (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (surface && GDK_IS_X11_SURFACE(surface) && GDK_IS_X11_DISPLAY(display)) {
        Display* xdisplay = gdk_x11_display_get_xdisplay(display);
        ::Window child = 0;
        int x = 0, y = 0;
        if (XTranslateCoordinates(xdisplay, gdk_x11_surface_get_xid(surface),
                                  DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child)) {
            s.x = static_cast<int>(x / s.scale_factor);
            s.y = static_cast<int>(y / s.scale_factor);
        }
    }
    return s;
}

// --- content, navigation, script messages -----------------------------------------------------

void GtkBackend::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    ContentResponse response = m_host->serve_content(ContentRequest{uri ? uri : ""});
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
    if (m_host->decide_navigation(entry->label, uri) == NavigationDecision::Deny) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    return false; // WebKit's default handling
}

void GtkBackend::on_script_message(HandlerBinding* binding, JSCValue* value,
                                   WebKitScriptMessageReply* reply) {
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
    std::string label = binding->window->label;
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
    binding->handler->handler(label, message, std::move(responder));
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
};

const RoleAction* find_role(MenuRole role) {
    for (const auto& r : role_actions) {
        if (r.role == role)
            return &r;
    }
    return nullptr;
}

struct ActionData {
    std::shared_ptr<Token> token;
    MenuRole role = MenuRole::None;
    std::string id;
};

void action_cb(GSimpleAction*, GVariant*, gpointer data) {
    auto* d = static_cast<ActionData*>(data);
    GtkBackend* backend = d->token->backend;
    if (!backend)
        return;
    try {
        if (d->role == MenuRole::None)
            backend->on_item(d->id);
        else
            backend->on_role(d->role);
    } catch (...) {
    }
}

void add_action(GtkApplication* app, const std::string& name, ActionData* data) {
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(action_cb), data,
        [](gpointer p, GClosure*) { delete static_cast<ActionData*>(p); }, GConnectFlags{});
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
}

} // namespace

void GtkBackend::install_role_actions() {
    for (const auto& r : role_actions) {
        add_action(m_app, r.action, new ActionData{m_token, r.role, {}});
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
        for (auto& [label, w] : m_windows)
            gtk_window_minimize(w->window);
        break;
    case MenuRole::Quit:
        quit(0);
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
    default:
        break;
    }
}

void GtkBackend::on_item(const std::string& id) {
    if (m_host)
        m_host->menu_event(id);
}

GMenu* GtkBackend::build_submenu(const MenuItem& submenu, std::vector<std::string>& accels_out) {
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
            GMenu* child = build_submenu(item, accels_out);
            g_menu_append_submenu(section, item.text.c_str(), G_MENU_MODEL(child));
            g_object_unref(child);
            break;
        }
        case MenuItem::Kind::Item: {
            std::string action;
            std::string shown;
            if (item.role == MenuRole::None) {
                std::string name = "kiln-item-" + std::to_string(m_item_actions.size());
                add_action(m_app, name, new ActionData{m_token, MenuRole::None, item.id});
                m_item_actions.push_back(name);
                GAction* a = g_action_map_lookup_action(G_ACTION_MAP(m_app), name.c_str());
                g_simple_action_set_enabled(G_SIMPLE_ACTION(a), item.enabled);
                action = "app." + name;
                if (item.accelerator) {
                    std::string accel = gtk_accelerator(*item.accelerator);
                    if (!accel.empty()) {
                        const char* accels[] = {accel.c_str(), nullptr};
                        gtk_application_set_accels_for_action(m_app, action.c_str(), accels);
                        accels_out.push_back(action);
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

Result<void> GtkBackend::set_menu(const Menu& menu) {
    assert_main_thread();
    if (!m_app)
        return make_error("the application is not running");
    // Replace, never pile up: drop the previous menu's item actions and their accelerators.
    for (const auto& name : m_item_actions) {
        std::string detailed = "app." + name;
        const char* none[] = {nullptr};
        gtk_application_set_accels_for_action(m_app, detailed.c_str(), none);
        g_action_map_remove_action(G_ACTION_MAP(m_app), name.c_str());
    }
    m_item_actions.clear();
    m_about = {menu.app_name, menu.app_version};
    std::vector<std::string> accels;
    g_menu_remove_all(m_menubar);
    for (const auto& submenu : menu.submenus) {
        if (submenu.kind != MenuItem::Kind::Submenu)
            continue;
        GMenu* built = build_submenu(submenu, accels);
        g_menu_append_submenu(m_menubar, submenu.text.c_str(), G_MENU_MODEL(built));
        g_object_unref(built);
    }
    return {};
}

std::unique_ptr<Backend> make_backend(Options options) {
    return std::make_unique<GtkBackend>(std::move(options));
}

} // namespace velto::kiln::gtk
