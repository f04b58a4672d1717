/*
 * Parses accelerator texts and builds the menu as a tree of values, from single items up to the
 * default menu bar. The make_ functions refuse empty labels through Result, while
 * MenuItem::separator and MenuItem::standard check nothing. default_menu puts its bar together
 * from these builders and gives up at the first submenu that fails. No state is kept between
 * calls.
 */
#include "kiln/menu.h"

#include "base/ascii.h"

#include <algorithm>
#include <array>

namespace velto::kiln {

namespace {

// Named keys that the backends know how to map; single printable characters are always keys.
constexpr std::array named_keys = {
    "Backspace", "Tab",  "Enter", "Return", "Escape",   "Esc",  "Space", "Delete",
    "Insert",    "Home", "End",   "PageUp", "PageDown", "Up",   "Down",  "Left",
    "Right",     "F1",   "F2",    "F3",     "F4",       "F5",   "F6",    "F7",
    "F8",        "F9",   "F10",   "F11",    "F12",      "Plus",
};

} // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    std::vector<std::string_view> parts;
    // A trailing "+" after a separator is the key itself ("Ctrl++").
    size_t start = 0;
    // The bound includes text.size() so that a text ending in a separator still yields a last,
    // empty part: "Ctrl+" gives "Ctrl" and "", and the empty key is refused below. "Ctrl++" gives
    // "Ctrl", then finds a plus at 5, the last position, and takes it as the key.
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        if (plus == start && plus + 1 == text.size()) {
            parts.push_back(text.substr(start, 1));
            break;
        }
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (parts.empty())
        return std::nullopt;
    // Every part but the last must be a modifier. One unknown or empty word refuses the whole
    // text, as in "Ctrl++A", whose middle part is empty.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string mod = ascii_lowercase(parts[i]);
        if (mod == "cmdorctrl" || mod == "commandorcontrol" || mod == "cmdorcontrol" ||
            mod == "commandorctrl")
            acc.primary = true;
        else if (mod == "cmd" || mod == "command" || mod == "super" || mod == "meta")
            acc.super = true;
        else if (mod == "ctrl" || mod == "control")
            acc.control = true;
        else if (mod == "shift")
            acc.shift = true;
        else if (mod == "alt" || mod == "option")
            acc.alt = true;
        else
            return std::nullopt;
    }
    std::string_view key = parts.back();
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        // Leaves out the space character, which has to be written "Space", along with control and
        // non-ASCII bytes.
        if (c < 0x21 || c > 0x7e)
            return std::nullopt;
        acc.key = std::string(key);
        // "Ctrl+R" and "Ctrl+r" become equal accelerators; a capital letter does not imply Shift.
        acc.key[0] = ascii_lower(acc.key[0]);
        return acc;
    }
    std::string lower = ascii_lowercase(key);
    for (const char* name : named_keys) {
        if (ascii_lowercase(name) == lower) {
            // Stores the table's spelling, so "f5" becomes "F5". Aliases are not merged: "Esc" and
            // "Escape" stay different keys, as do "Plus" and "+".
            acc.key = name;
            return acc;
        }
    }
    return std::nullopt;
}

MenuItem MenuItem::separator() {
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
}

// The id stays empty and no accelerator is set; the role alone tells the backend what the item
// does.
MenuItem MenuItem::standard(MenuRole role, std::string text) {
    MenuItem item;
    item.role = role;
    item.text = std::move(text);
    return item;
}

Result<MenuItem> make_menu_item(std::string id, std::string text, std::string_view accelerator,
                                Enabled enabled) {
    if (id.empty())
        return make_error("menu item needs an id");
    if (text.empty())
        return make_error("menu item `" + id + "` needs a text");
    MenuItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    // A text that does not parse leaves the item without an accelerator instead of failing the
    // call.
    item.accelerator = parse_accelerator(accelerator);
    item.enabled = enabled == Enabled::Yes;
    return item;
}

Result<MenuItem> make_submenu(std::string text, std::vector<MenuItem> items, Enabled enabled) {
    if (text.empty())
        return make_error("submenu needs a text");
    MenuItem menu;
    menu.kind = MenuItem::Kind::Submenu;
    menu.text = std::move(text);
    menu.children = std::move(items);
    menu.enabled = enabled == Enabled::Yes;
    return menu;
}

Result<Menu> default_menu(std::string_view product_name, std::string_view version) {
    using R = MenuRole;
    auto sep = MenuItem::separator;
    auto std_item = MenuItem::standard;
    Menu menu;
    menu.app_name = product_name;
    menu.app_version = version;
    auto add = [&](std::string text, std::vector<MenuItem> items,
                   std::string id = {}) -> Result<void> {
        // On failure this returns from the lambda only, so the outer function has to test r before
        // each further add. An empty product name fails the first submenu, the others are skipped,
        // and that error is returned.
        auto sub = VELTO_TRY(make_submenu(std::move(text), std::move(items)));
        sub.id = std::move(id);
        menu.submenus.push_back(std::move(sub));
        return {};
    };
    std::string name(product_name);
    Result<void> r =
        add(name, {std_item(R::About, "About " + name), sep(), std_item(R::Services, "Services"),
                   sep(), std_item(R::Hide, "Hide " + name), std_item(R::HideOthers, "Hide Others"),
                   sep(), std_item(R::Quit, "Quit " + name)});
    if (r)
        r = add("File", {std_item(R::CloseWindow, "Close Window")});
    if (r)
        r = add("Edit", {std_item(R::Undo, "Undo"), std_item(R::Redo, "Redo"), sep(),
                         std_item(R::Cut, "Cut"), std_item(R::Copy, "Copy"),
                         std_item(R::Paste, "Paste"), std_item(R::SelectAll, "Select All")});
    if (r)
        r = add("View", {std_item(R::Fullscreen, "Toggle Full Screen")});
    if (r)
        r = add("Window",
                {std_item(R::Minimize, "Minimize"), std_item(R::Zoom, "Zoom"), sep(),
                 std_item(R::CloseWindow, "Close Window")},
                window_menu_id);
    // Has no children; its reserved id marks it as the help menu.
    if (r)
        r = add("Help", {}, help_menu_id);
    if (!r)
        return std::unexpected(r.error());
    return menu;
}

} // namespace velto::kiln
