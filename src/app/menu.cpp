#include "app/menu.h"

#include "app/browser_menu.h"
#include "config/config.h"

namespace velto::app {

Result<kiln::Menu> build_app_menu(std::string_view product_name, std::string_view version) {
    auto back = VELTO_TRY(
        kiln::make_menu_item(std::string(nav_back_id), "Back", "CmdOrCtrl+[", kiln::Enabled::Yes));
    auto forward = VELTO_TRY(kiln::make_menu_item(std::string(nav_forward_id), "Forward",
                                                  "CmdOrCtrl+]", kiln::Enabled::Yes));
    auto go = VELTO_TRY(
        kiln::make_submenu("Go", {std::move(back), std::move(forward)}, kiln::Enabled::Yes));
    auto menu = VELTO_TRY(kiln::default_menu(product_name, version));
    add_browser_items(menu);
    menu.submenus.push_back(std::move(go));
    return menu;
}

Result<void> install_app_menu(kiln::AppHandle app) {
    const auto& config = config::Config::get();
    return app.set_menu(VELTO_TRY(build_app_menu(config.product_name, config.version)));
}

std::optional<HistoryStep> history_step(std::string_view id) {
    if (id == nav_back_id)
        return HistoryStep::Back;
    if (id == nav_forward_id)
        return HistoryStep::Forward;
    return std::nullopt;
}

void handle_menu_event(const kiln::AppHandle& app, const std::string& id) {
    // The window comes first: without it every event is a no-op, whatever its id.
    auto window = app.get_window("main");
    if (!window)
        return;
    // A typed step rather than the page's history calls: the start page's entry lies outside
    // the web view's own list, and only the window knows it is there.
    if (auto step = history_step(id)) {
        if (*step == HistoryStep::Back)
            window->go_back();
        else
            window->go_forward();
    }
}

void register_menu_handler(const kiln::AppHandle& app) {
    app.on_menu_event(
        [](kiln::AppHandle handle, const std::string& id) { handle_menu_event(handle, id); });
}

} // namespace velto::app
