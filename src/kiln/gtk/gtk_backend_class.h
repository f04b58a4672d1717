#pragma once
// The GTK backend's own class, for the files that implement it: gtk_backend.cpp (the event loop
// and the operations on windows and the display), gtk_windows.cpp (building a window and its web
// views), gtk_menu_bar.cpp (the menu bar, its standard items' actions and the pages' context
// menus), gtk_content_scheme.cpp (the program's own pages) and gtk_script_messages.cpp (the
// pages' messages to their handlers). Nothing outside the backend includes it.

#include "kiln/gtk/gtk_backend.h"
#include "kiln/gtk/gtk_dialogs.h"
#include "kiln/gtk/gtk_notifications.h"
#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/gtk_permissions.h"
#include "kiln/gtk/preload.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

class GtkBackend;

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

inline WindowEntry& entry_of(BackendWindow& window) {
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
    void on_script_message(const std::string& label, const ScriptMessageHandlerEntry* handler,
                           JSCValue* value, WebKitScriptMessageReply* reply);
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
    Result<void> run_impl(std::function<void()> on_ready) override;
    void quit_impl() override;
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
    void show_notice_impl(BackendWindow& window, const std::string& text) override {
        gtk::show_notice(entry_of(window).web_view, text, "", nullptr, NoticeLength::Short);
    }
    void open_progress_impl(const std::string& id, const std::string& title,
                            const std::string& heading) override {
        m_progress.open(id, title, heading);
    }
    void set_progress_impl(const std::string& id, std::optional<double> fraction) override {
        m_progress.set(id, fraction);
    }
    void close_progress_impl(const std::string& id) override { m_progress.close(id); }
    // Context menus that pages build (gtk_menu_bar.cpp).
    void popup_menu_impl(BackendWindow& window, const MenuItem& menu,
                         std::optional<std::pair<double, double>> at) override;

    // The menu bar (gtk_menu_bar.cpp).
    WindowEntry* active_entry();
    void install_role_actions();
    // The application action of a menu bar item with an id; its detailed name.
    // Keys in `withheld` stay the client's and are not bound to the item.
    std::string add_item_action(const MenuItem& item, const std::vector<std::string>& withheld);
    // Gives the page's items the client's keys they collide with (Quit and Close excepted) and
    // takes them back from the last page's; answers the page keys that stay the client's.
    std::vector<std::string> settle_page_keys(const Menu& menu);
    void add_action(const std::string& name, MenuRole role, std::string id);
    // The content scheme (gtk_content_scheme.cpp).
    void register_scheme_once();
    // Window construction (gtk_windows.cpp).
    void wire_web_view(WindowEntry* raw, WebKitWebView* web_view);

    Options m_options;
    std::shared_ptr<Token> m_token;
    GtkApplication* m_app = nullptr; // owned
    std::function<void()> m_on_ready;
    bool m_ready_called = false;
    bool m_scheme_registered = false;
    ProgressWindows m_progress;

    // The pages' permission requests and notifications, for every window.
    std::shared_ptr<Permissions> m_permissions;
    std::shared_ptr<Notifications> m_notifications;
    GMenu* m_menubar = nullptr; // owned; the one model every window's menu bar shows
    std::vector<std::string> m_item_actions;
    std::size_t m_next_item_action = 0;
    // The client's own application actions and their keys as installed, before any page's menu
    // took one (detailed name, keys).
    std::vector<std::pair<std::string, std::vector<std::string>>> m_client_accels;
    bool m_client_accels_known = false;
    struct AboutInfo {
        std::string name, version;
    } m_about;
};

// Frees the Token reference that a GLib callback's data holds.
void delete_token(gpointer data);

} // namespace velto::kiln::gtk
