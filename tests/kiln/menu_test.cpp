// The portable menu model: accelerator syntax and the standard application menu.

#include "kiln/menu.h"
#include "kiln/plugins/menu/menu_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace velto::kiln {
namespace {

// Modifier letters: p primary, c control, s shift, a alt, m super (meta).
Accelerator acc(std::string_view modifiers, std::string key) {
    // The letters may stand in any order, and an empty text means no modifier.
    Accelerator a;
    a.primary = modifiers.find('p') != std::string_view::npos;
    a.control = modifiers.find('c') != std::string_view::npos;
    a.shift = modifiers.find('s') != std::string_view::npos;
    a.alt = modifiers.find('a') != std::string_view::npos;
    a.super = modifiers.find('m') != std::string_view::npos;
    a.key = std::move(key);
    return a;
}

TEST(Accelerator, ParsesThePortableSyntax) {
    struct Row {
        const char* text;
        std::optional<Accelerator> expected;
    };
    // Modifier and key names match in any case and come out in one form: "Z" becomes "z" and "esc"
    // becomes "Esc". CmdOrCtrl sets only the primary flag, while Cmd sets super and Ctrl sets
    // control. In "Ctrl++" the last plus is the key; in "CmdOrCtrl+" nothing follows the
    // separator, so it is refused.
    const Row rows[] = {
        {"CmdOrCtrl+[", acc("p", "[")},
        {"CmdOrCtrl+]", acc("p", "]")},
        {"CommandOrControl+Shift+Z", acc("ps", "z")},
        {"ctrl+alt+F5", acc("ca", "F5")},
        {"Cmd+Q", acc("m", "q")},
        {"Ctrl++", acc("c", "+")},
        {"esc", acc("", "Esc")},
        {"", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"Hyper+X", std::nullopt},
        {"CmdOrCtrl+NotAKey", std::nullopt},
        {"CmdOrCtrl+[+]", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_accelerator(row.text), row.expected);
    }
}

TEST(MenuItem, AnItemNeedsAnIdAndAText) {
    auto ok = make_menu_item("nav-back", "Back", "CmdOrCtrl+[", Enabled::Yes);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, "nav-back");
    EXPECT_TRUE(ok->accelerator.has_value());
    // An accelerator that does not parse leaves the item without one; that is not an error.
    auto unparsed = make_menu_item("x", "X", "Ctrl+Nope", Enabled::No);
    ASSERT_TRUE(unparsed);
    EXPECT_FALSE(unparsed->accelerator);
    EXPECT_FALSE(unparsed->enabled);
    EXPECT_FALSE(make_menu_item("", "Back", "", Enabled::Yes));
    EXPECT_FALSE(make_menu_item("nav-back", "", "", Enabled::Yes));
    // A submenu, too, needs a text, even when it has no children.
    EXPECT_FALSE(make_submenu("", {}));
}

TEST(Menu, TheStandardMenuHasSixSubmenusWithTheirRoles) {
    auto menu = default_menu("Velto", "0.1.1");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->app_name, "Velto");
    EXPECT_EQ(menu->app_version, "0.1.1");
    // Reduces a submenu to its roles, with None for a separator, so each None in the table below
    // marks a separator line.
    auto roles = [](const MenuItem& sub) {
        std::vector<MenuRole> out;
        for (const auto& item : sub.children)
            out.push_back(item.kind == MenuItem::Kind::Separator ? MenuRole::None : item.role);
        return out;
    };
    using R = MenuRole;
    const std::vector<std::pair<std::string, std::vector<MenuRole>>> expected = {
        {"Velto",
         {R::About, R::None, R::Services, R::None, R::Hide, R::HideOthers, R::None, R::Quit}},
        {"File", {R::CloseWindow}},
        {"Edit", {R::Undo, R::Redo, R::None, R::Cut, R::Copy, R::Paste, R::SelectAll}},
        {"View", {R::Fullscreen}},
        {"Window", {R::Minimize, R::Zoom, R::None, R::CloseWindow}},
        {"Help", {}},
    };
    // The loop indexes both lists by the same number, so unequal sizes must end the test here.
    ASSERT_EQ(menu->submenus.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(menu->submenus[i].kind, MenuItem::Kind::Submenu);
        EXPECT_EQ(menu->submenus[i].text, expected[i].first);
        EXPECT_EQ(roles(menu->submenus[i]), expected[i].second);
    }
    // The Window and Help submenus are found by fixed ids, and the positions 4 and 5 follow the
    // order of the table above.
    EXPECT_EQ(menu->submenus[4].id, window_menu_id);
    EXPECT_EQ(menu->submenus[5].id, help_menu_id);
}

TEST(Menu, PagesNameTheStandardItemsAndGetTheirTexts) {
    using R = MenuRole;
    struct Case {
        const char* name;
        // A role must be present exactly when the name is accepted.
        std::optional<R> role; // nullopt: not a name pages may use
        const char* text;
    };
    // The page's name and the role's name can differ: "Maximize" gives the Zoom role, while "Zoom"
    // itself is refused. Names match by exact case, so "copy" is refused as well. Hide, Quit and
    // About carry the application name passed to parse_predefined.
    const Case cases[] = {
        {"Separator", R::None, ""},
        {"Copy", R::Copy, "Copy"},
        {"Cut", R::Cut, "Cut"},
        {"Paste", R::Paste, "Paste"},
        {"SelectAll", R::SelectAll, "Select All"},
        {"Undo", R::Undo, "Undo"},
        {"Redo", R::Redo, "Redo"},
        {"Minimize", R::Minimize, "Minimize"},
        {"Maximize", R::Zoom, "Maximize"},
        {"Fullscreen", R::Fullscreen, "Toggle Full Screen"},
        {"Hide", R::Hide, "Hide Velto"},
        {"HideOthers", R::HideOthers, "Hide Others"},
        {"ShowAll", R::ShowAll, "Show All"},
        {"CloseWindow", R::CloseWindow, "Close Window"},
        {"Quit", R::Quit, "Quit Velto"},
        {"About", R::About, "About Velto"},
        {"Services", R::Services, "Services"},
        // The program's own roles are not the pages' to name.
        {"Reload", std::nullopt, ""},
        {"ForgetPermissions", std::nullopt, ""},
        {"Zoom", std::nullopt, ""},
        {"copy", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto predefined = menu::parse_predefined(c.name, "Velto");
        // Compared before either value is read, so that a wrongly accepted or refused name fails
        // here and no empty optional is dereferenced.
        ASSERT_EQ(predefined.has_value(), c.role.has_value());
        if (!predefined)
            continue;
        EXPECT_EQ(predefined->role, *c.role);
        EXPECT_EQ(predefined->text, c.text);
    }
    // Every standard item of the program's menu has a name a page can ask for it by.
    auto standard = default_menu("Velto");
    ASSERT_TRUE(standard);
    for (const auto& sub : standard->submenus) {
        for (const auto& item : sub.children) {
            // Separators have no role to look up.
            if (item.kind != MenuItem::Kind::Item)
                continue;
            SCOPED_TRACE(item.text);
            EXPECT_TRUE(std::ranges::any_of(
                standard_item_names, [&](const auto& named) { return named.role == item.role; }));
        }
    }
}

} // namespace
} // namespace velto::kiln
