#pragma once
// Portable menu model. A Menu is a plain tree of values built on any thread and handed to
// AppHandle::set_menu, which has the backend draw it natively as the application's menu bar.
// Activating an item with an id reaches every listener registered with
// AppHandle::on_menu_event, on the main thread, with that id.
//
// Standard items carry a role instead of an id; the backend gives each role the platform's own
// action (on GTK: quit, close window, the web view's editing commands, full screen, minimise, ...).

#include "base/error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln {

enum class MenuRole {
    None, // an ordinary item with an id: activation is reported as a menu event
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Zoom,
    // What any window holding web pages offers; the backend binds their usual keys.
    Reload,
    ForceReload,
    Find,
    Print,
    ZoomIn, // page zoom, a step at a time; not Zoom, which is the window's maximise
    ZoomOut,
    ActualSize,
    ForgetPermissions, // forgets the stored answers to the pages' permission requests
};

// The standard items by the names pages use for them, each with the text it gets when the page
// gives none; `names_product` items end with the product's name ("Quit Velto"). The one list of
// the roles a page may ask for: the menu plugin reads and writes these names.
struct StandardItemName {
    std::string_view name;
    MenuRole role;
    std::string_view text;
    bool names_product = false;
};
inline constexpr std::array<StandardItemName, 16> standard_item_names = {{
    {"Copy", MenuRole::Copy, "Copy"},
    {"Cut", MenuRole::Cut, "Cut"},
    {"Paste", MenuRole::Paste, "Paste"},
    {"SelectAll", MenuRole::SelectAll, "Select All"},
    {"Undo", MenuRole::Undo, "Undo"},
    {"Redo", MenuRole::Redo, "Redo"},
    {"Minimize", MenuRole::Minimize, "Minimize"},
    {"Maximize", MenuRole::Zoom, "Maximize"},
    {"Fullscreen", MenuRole::Fullscreen, "Toggle Full Screen"},
    {"Hide", MenuRole::Hide, "Hide ", true},
    {"HideOthers", MenuRole::HideOthers, "Hide Others"},
    {"ShowAll", MenuRole::ShowAll, "Show All"},
    {"CloseWindow", MenuRole::CloseWindow, "Close Window"},
    {"Quit", MenuRole::Quit, "Quit ", true},
    {"About", MenuRole::About, "About ", true},
    {"Services", MenuRole::Services, "Services"},
}};

// A parsed accelerator: "CmdOrCtrl+Shift+[" → primary + shift + "[".
struct Accelerator {
    bool primary = false; // Command on macOS, Control elsewhere
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key; // one character ("[", "q", "1") or a named key ("F5", "Escape", "Space")
    bool operator==(const Accelerator&) const = default;
};

// Accepts '+'-separated modifiers (CmdOrCtrl, CommandOrControl, Cmd, Command, Ctrl, Control,
// Shift, Alt, Option, Super, Meta; any case) followed by exactly one key. Anything else is
// std::nullopt: the item then has no accelerator, which is not an error.
[[nodiscard]] std::optional<Accelerator> parse_accelerator(std::string_view text);

// An item's icon: straight RGBA, rows top to bottom, no padding.
struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct MenuItem {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;   // Item: reported to menu listeners; Submenu: optional
    std::string text; // Item and Submenu
    std::optional<Accelerator> accelerator;
    bool enabled = true;
    MenuRole role = MenuRole::None;
    std::vector<MenuItem> children; // Submenu only
    // Items that pages build: a check mark (nullopt: not a check item) and an icon.
    std::optional<bool> checked;
    std::shared_ptr<const RgbaImage> icon;

    [[nodiscard]] static MenuItem separator();
    [[nodiscard]] static MenuItem standard(MenuRole role, std::string text);
};

// Whether an item can be chosen, spelled out at the call site.
enum class Enabled : bool { No = false, Yes = true };

// An item with an id. Fails when the id or the text is empty (nothing could report or show it).
[[nodiscard]] Result<MenuItem> make_menu_item(std::string id, std::string text,
                                              std::string_view accelerator, Enabled enabled);
// A submenu with its items. Fails when the text is empty.
[[nodiscard]] Result<MenuItem> make_submenu(std::string text, std::vector<MenuItem> items,
                                            Enabled enabled = Enabled::Yes);

// Reserved submenu ids of the standard menu: the platform's window menu and help menu.
inline constexpr const char* window_menu_id = "__kiln_window_menu";
inline constexpr const char* help_menu_id = "__kiln_help_menu";

struct Menu {
    std::vector<MenuItem> submenus; // the menu bar, left to right
    // Shown by the About item.
    std::string app_name;
    std::string app_version;
};

// The standard application menu: product name (About; Services; Hide; Hide Others; Quit), File
// (Close Window), Edit (Undo, Redo, Cut, Copy, Paste, Select All), View (Full Screen), Window
// (Minimize, Zoom, Close Window) and Help (empty), with separators where the platform puts them.
[[nodiscard]] Result<Menu> default_menu(std::string_view product_name,
                                        std::string_view version = {});

} // namespace velto::kiln
