#pragma once
// The tree of a page's menus. Every node (menu, submenu, item) is a resource of the document that
// made it; parents hold their children, so an item closed by the page stays in the menus that
// contain it. Main thread only.
//
// Nodes know nothing of toolkits: to_menu_item/to_menu turn a tree into the portable Menu model
// that the backend draws, giving each item a native id that reports its activation.

#include "base/error.h"
#include "kiln/bridge.h"
#include "kiln/menu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto::kiln::menu {

enum class NodeKind { Menu, Submenu, Item, Check, Icon, Predefined };

// "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined".
[[nodiscard]] std::string_view kind_name(NodeKind kind);
[[nodiscard]] std::optional<NodeKind> parse_kind(std::string_view name);

// The predefined items a page may ask for ("Separator", "Copy", "Quit", ...): their role and the
// text they get when the page gives none. nullopt for an unknown name.
struct Predefined {
    MenuRole role = MenuRole::None; // None: the separator
    std::string text;
};
[[nodiscard]] std::optional<Predefined> parse_predefined(std::string_view name,
                                                         std::string_view product_name);

// Bounds of what one tree can draw: deeper levels and further items are left out of the native
// menu (a page can share a submenu among many parents, which would otherwise multiply).
inline constexpr std::size_t max_depth = 16;
inline constexpr std::size_t max_drawn_items = 4096;

struct Node {
    NodeKind kind = NodeKind::Item;
    std::string id;        // the page's id
    std::string native_id; // unique in the process; what the backend reports on activation
    std::uint32_t rid = 0;
    std::string text;
    bool enabled = true;
    bool checked = false;                        // Check
    std::optional<Accelerator> accelerator;      // Item, Check, Icon
    std::shared_ptr<const RgbaImage> icon;       // Icon
    MenuRole role = MenuRole::None;              // Predefined (None: separator)
    std::vector<std::shared_ptr<Node>> children; // Menu, Submenu
    // Where activation is reported: the channel of the document that made the item.
    std::optional<bridge::Channel> channel;
    // Called when the last holder lets go (the menu bar uses it to put the program's menu back).
    std::function<void()> on_drop;

    Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node() {
        if (on_drop)
            on_drop();
    }

    [[nodiscard]] bool has_children() const {
        return kind == NodeKind::Menu || kind == NodeKind::Submenu;
    }
};

// Whether `needle` is `root` or inside it (appending `root` to `needle` would make a cycle).
[[nodiscard]] bool contains(const Node& root, const Node& needle);

// Inserts `items` at `position` (nullopt: at the end). Fails, changing nothing, when the parent
// cannot hold items, the position is past the end, an item is a Menu, or an item contains the
// parent.
Result<void> insert(Node& parent, std::vector<std::shared_ptr<Node>> items,
                    std::optional<std::size_t> position);
// The child at `position`, taken out; nullptr when there is none.
std::shared_ptr<Node> remove_at(Node& parent, std::size_t position);
// Removes the first occurrence of `item`; false when it is not a child.
bool remove(Node& parent, const Node& item);

// The portable model of a node: a Submenu with the node's children (for a Menu or Submenu), or
// the item itself.
[[nodiscard]] MenuItem to_menu_item(const Node& node);
// A Menu node as a menu bar: its submenus left to right (items that are not submenus are left
// out: a menu bar holds submenus).
[[nodiscard]] Menu to_menu(const Node& root, std::string app_name, std::string app_version);

} // namespace velto::kiln::menu
