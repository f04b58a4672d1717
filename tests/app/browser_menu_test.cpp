// The browser items of the application menu: where each sits, and that nothing else moved.

#include "app/menu.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

using kiln::MenuItem;
using kiln::MenuRole;

// The roles of a submenu's items, separators as None.
std::vector<MenuRole> roles(const MenuItem& submenu) {
    std::vector<MenuRole> out;
    for (const auto& item : submenu.children)
        out.push_back(item.kind == MenuItem::Kind::Separator ? MenuRole::None : item.role);
    return out;
}

TEST(BrowserMenu, EachItemSitsInItsSubmenuAroundTheStandardOnes) {
    auto menu = build_app_menu("Velto", "0.1.1");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->submenus.size(), 7u);
    using R = MenuRole;
    const R sep = R::None;
    struct Row {
        std::string title;
        std::vector<MenuRole> roles;
    };
    const Row rows[] = {
        {"Velto",
         {R::About, sep, R::Services, sep, R::Hide, R::HideOthers, sep, R::ForgetPermissions, sep,
          R::Quit}},
        {"File", {R::Print, sep, R::CloseWindow}},
        {"Edit", {R::Undo, R::Redo, sep, R::Cut, R::Copy, R::Paste, R::SelectAll, sep, R::Find}},
        {"View",
         {R::Reload, R::ForceReload, sep, R::ZoomIn, R::ZoomOut, R::ActualSize, sep,
          R::Fullscreen}},
        {"Window", {R::Minimize, R::Zoom, sep, R::CloseWindow}},
        {"Help", {}},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].title);
        EXPECT_EQ(menu->submenus[i].text, rows[i].title);
        EXPECT_EQ(roles(menu->submenus[i]), rows[i].roles);
    }
    // The browser items are standard roles, not ids: the menu-event handler never sees them.
    for (const auto& submenu : menu->submenus) {
        for (const auto& item : submenu.children) {
            if (item.role != R::None) {
                EXPECT_TRUE(item.id.empty()) << item.text;
            }
        }
    }
}

} // namespace
} // namespace velto::app
