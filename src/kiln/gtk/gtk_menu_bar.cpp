// The menu bar: the standard items' actions on the application, the program's (or a page's) menu
// as the one model every window's menu bar shows, and the pages' context menus.

#include "kiln/gtk/gtk_backend_class.h"
#include "kiln/gtk/gtk_browser_keys.h"
#include "kiln/gtk/gtk_menus.h"
#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/gtk_zoom.h"
#include "kiln/gtk/signal.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "base/log.h"
#include "kiln/key_precedence.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

WindowEntry* GtkBackend::active_entry() {
    GtkWindow* active = gtk_application_get_active_window(m_app);
    auto all = windows();
    for (BackendWindow* window : all) {
        if (entry_of(*window).window == active)
            return &entry_of(*window);
    }
    return all.empty() ? nullptr : &entry_of(*all.front());
}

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
    for (const auto& r : role_actions()) {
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
    case MenuRole::ZoomIn:
    case MenuRole::ZoomOut:
    case MenuRole::ActualSize:
        if (entry)
            run_zoom_role(role, entry->window);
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

std::string GtkBackend::add_item_action(const MenuItem& item,
                                        const std::vector<std::string>& withheld) {
    // Never a name an earlier menu used: GTK keeps showing an accelerator once given to a name,
    // even after it is removed.
    std::string name = "kiln-item-" + std::to_string(m_next_item_action++);
    if (item.checked) // a page's check item (gtk_menus.cpp)
        add_check_action(G_ACTION_MAP(m_app), name, *item.checked ? Checked::Yes : Checked::No,
                         [token = m_token, id = item.id] {
                             if (token->backend)
                                 token->backend->on_item(id);
                         });
    else
        add_action(name, MenuRole::None, item.id);
    m_item_actions.push_back(name);
    GAction* a = g_action_map_lookup_action(G_ACTION_MAP(m_app), name.c_str());
    g_simple_action_set_enabled(G_SIMPLE_ACTION(a), item.enabled);
    std::string action = "app." + name;
    if (item.accelerator) {
        std::string accel = gtk_accelerator(*item.accelerator);
        if (!accel.empty() && std::ranges::find(withheld, gtk_key_name(accel)) == withheld.end()) {
            const char* accels[] = {accel.c_str(), nullptr};
            gtk_application_set_accels_for_action(m_app, action.c_str(), accels);
        }
    }
    return action;
}

namespace {

void collect_page_keys(const MenuItem& item, std::vector<std::string>& keys) {
    if (item.kind == MenuItem::Kind::Item && item.role == MenuRole::None && item.accelerator) {
        if (std::string name = gtk_key_name(gtk_accelerator(*item.accelerator)); !name.empty())
            keys.push_back(std::move(name));
    }
    for (const auto& child : item.children)
        collect_page_keys(child, keys);
}

MenuRole role_of_action(const std::string& detailed) {
    for (const auto& r : role_actions()) {
        if (detailed == std::string("app.") + r.action)
            return r.role;
    }
    return MenuRole::None;
}

} // namespace

std::vector<std::string> GtkBackend::settle_page_keys(const Menu& menu) {
    // Before activation the client's keys are not bound yet: nothing to settle against.
    if (!m_ready_called)
        return {};
    // The client's keys as installed, read once before any page's menu changed them.
    if (!m_client_accels_known) {
        m_client_accels_known = true;
        gchar** actions = gtk_application_list_action_descriptions(m_app);
        for (gchar** a = actions; a && *a; ++a) {
            const std::string detailed = *a;
            if (!detailed.starts_with("app.kiln-") || detailed.starts_with("app.kiln-item-"))
                continue;
            gchar** accels = gtk_application_get_accels_for_action(m_app, detailed.c_str());
            std::vector<std::string> keys;
            for (gchar** k = accels; k && *k; ++k)
                keys.emplace_back(*k);
            g_strfreev(accels);
            m_client_accels.emplace_back(detailed, std::move(keys));
        }
        g_strfreev(actions);
    }

    std::vector<ClientKey> client;
    for (const auto& [action, keys] : m_client_accels) {
        const MenuRole role = role_of_action(action);
        for (const auto& key : keys)
            client.push_back({gtk_key_name(key), role});
    }
    for (const char* key : window_key_names())
        client.push_back({key, MenuRole::None});
    std::vector<std::string> page;
    for (const auto& submenu : menu.submenus)
        collect_page_keys(submenu, page);
    SettledKeys settled = settle_keys(client, page);

    // Every client action gets its keys back, less those this menu's items take.
    for (const auto& [action, keys] : m_client_accels) {
        std::vector<const char*> kept;
        for (const auto& key : keys) {
            if (std::ranges::find(settled.yielded, gtk_key_name(key)) == settled.yielded.end())
                kept.push_back(key.c_str());
        }
        kept.push_back(nullptr);
        gtk_application_set_accels_for_action(m_app, action.c_str(), kept.data());
    }
    yield_window_keys(m_app, settled.yielded);
    if (!settled.yielded.empty() || !settled.withheld.empty())
        log::debug("gtk", "the page's menu takes " + std::to_string(settled.yielded.size()) +
                              " of the client's keys; " + std::to_string(settled.withheld.size()) +
                              " stay the client's");
    return std::move(settled.withheld);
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
    const std::vector<std::string> withheld = settle_page_keys(menu);
    m_about = {menu.app_name, menu.app_version};
    // The application binds the items' keys; the standard items show the keys the web view
    // handles for them.
    const MenuActions actions{
        [this, &withheld](const MenuItem& item) { return add_item_action(item, withheld); }, true,
        false};
    for (const auto& submenu : menu.submenus) {
        if (submenu.kind != MenuItem::Kind::Submenu)
            continue;
        GMenu* built = build_menu(submenu, actions);
        g_menu_append_submenu(m_menubar, submenu.text.c_str(), G_MENU_MODEL(built));
        g_object_unref(built);
    }
    return {};
}

void GtkBackend::popup_menu_impl(BackendWindow& window, const MenuItem& menu,
                                 std::optional<std::pair<double, double>> at) {
    popup_context_menu(GTK_WIDGET(entry_of(window).web_view), menu, at,
                       [token = m_token](const std::string& id) {
                           if (token->backend)
                               token->backend->on_item(id);
                       });
}

} // namespace velto::kiln::gtk
