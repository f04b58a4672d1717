#include "app/browser_menu.h"

#include <algorithm>

namespace velto::app {

namespace {

kiln::MenuItem* submenu_titled(kiln::Menu& menu, std::string_view title) {
    auto it = std::ranges::find_if(menu.submenus, [&](const kiln::MenuItem& item) {
        return item.kind == kiln::MenuItem::Kind::Submenu && item.text == title;
    });
    return it == menu.submenus.end() ? nullptr : &*it;
}

} // namespace

void add_browser_items(kiln::Menu& menu) {
    using kiln::MenuItem;
    using R = kiln::MenuRole;
    if (auto* file = submenu_titled(menu, "File")) {
        // Print sits above Close Window, separated, as in every browser.
        file->children.insert(file->children.begin(),
                              {MenuItem::standard(R::Print, "Print…"), MenuItem::separator()});
    }
    if (auto* edit = submenu_titled(menu, "Edit")) {
        edit->children.push_back(MenuItem::separator());
        edit->children.push_back(MenuItem::standard(R::Find, "Find…"));
    }
    if (auto* view = submenu_titled(menu, "View")) {
        view->children.insert(
            view->children.begin(),
            {MenuItem::standard(R::Reload, "Reload"),
             MenuItem::standard(R::ForceReload, "Force Reload"), MenuItem::separator(),
             MenuItem::standard(R::ZoomIn, "Zoom In"), MenuItem::standard(R::ZoomOut, "Zoom Out"),
             MenuItem::standard(R::ActualSize, "Actual Size"), MenuItem::separator()});
    }
    // The application's own submenu is the first; its last item is Quit.
    if (!menu.submenus.empty()) {
        auto& app = menu.submenus.front().children;
        auto quit =
            std::ranges::find_if(app, [](const MenuItem& item) { return item.role == R::Quit; });
        app.insert(quit, {MenuItem::standard(R::ForgetPermissions, "Forget Site Permissions"),
                          MenuItem::separator()});
    }
}

} // namespace velto::app
