/*
 * Keeps the rules of the menu tree and turns it into the plain values that a backend shows. Nodes
 * are shared, so one submenu may hang under several parents; insert() therefore refuses any change
 * that would close a cycle, and the recursive drawing relies on that along with its limits on
 * depth and item count. Drawing copies what it needs and leaves the nodes alone, so callers must
 * draw again after a change. The name lookups translate between the page's words and the kinds and
 * roles used here.
 */
#include "kiln/plugins/menu/menu_tree.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace velto::kiln::menu {

namespace {

// Read in both directions, by kind_name and parse_kind, so each kind and each name must appear
// once. A kind missing here would be reported as "MenuItem" and could not be asked for by name.
constexpr std::array<std::pair<NodeKind, std::string_view>, 6> kind_names = {{
    {NodeKind::Menu, "Menu"},
    {NodeKind::Submenu, "Submenu"},
    {NodeKind::Item, "MenuItem"},
    {NodeKind::Check, "Check"},
    {NodeKind::Icon, "Icon"},
    {NodeKind::Predefined, "Predefined"},
}};

// The count shared by one whole drawing. It is passed by reference through the recursion, so the
// limit applies to the total and not to each submenu.
struct Drawing {
    std::size_t items = 0;
};

MenuItem draw(const Node& node, std::size_t depth, Drawing& drawing);

void draw_children(const Node& node, MenuItem& out, std::size_t depth, Drawing& drawing) {
    // A menu at the depth limit is still drawn, but without its children.
    if (depth >= max_depth)
        return;
    for (const auto& child : node.children) {
        // Sharing makes this limit necessary: if ten submenus each hold the next one twice, the
        // last is drawn 2^9 = 512 times although only ten nodes exist.
        if (drawing.items >= max_drawn_items)
            return;
        ++drawing.items;
        out.children.push_back(draw(*child, depth + 1, drawing));
    }
}

MenuItem draw(const Node& node, std::size_t depth, Drawing& drawing) {
    MenuItem out;
    switch (node.kind) {
    case NodeKind::Menu:
    case NodeKind::Submenu:
        out.kind = MenuItem::Kind::Submenu;
        out.id = node.native_id;
        out.text = node.text;
        out.enabled = node.enabled;
        draw_children(node, out, depth, drawing);
        break;
    case NodeKind::Predefined:
        // A predefined item without a role is the separator, as parse_predefined makes it; its
        // text and enabled flag are not used.
        if (node.role == MenuRole::None)
            return MenuItem::separator();
        out = MenuItem::standard(node.role, node.text);
        out.enabled = node.enabled;
        break;
    case NodeKind::Item:
    case NodeKind::Check:
    case NodeKind::Icon:
        out.id = node.native_id;
        out.text = node.text;
        out.enabled = node.enabled;
        out.accelerator = node.accelerator;
        // Set only for a Check, so other items keep the default that MenuItem gives this field.
        if (node.kind == NodeKind::Check)
            out.checked = node.checked;
        out.icon = node.icon;
        break;
    }
    return out;
}

} // namespace

std::string_view kind_name(NodeKind kind) {
    for (const auto& [k, name] : kind_names) {
        if (k == kind)
            return name;
    }
    return "MenuItem";
}

std::optional<NodeKind> parse_kind(std::string_view name) {
    for (const auto& [kind, text] : kind_names) {
        if (text == name)
            return kind;
    }
    return std::nullopt;
}

std::optional<Predefined> parse_predefined(std::string_view name, std::string_view product) {
    // Handled apart from the table because it has no role; draw() recognises it by MenuRole::None.
    if (name == "Separator")
        return Predefined{MenuRole::None, ""};
    for (const auto& standard : standard_item_names) {
        if (standard.name == name) {
            std::string text(standard.text);
            if (standard.names_product)
                text += product;
            return Predefined{standard.role, std::move(text)};
        }
    }
    return std::nullopt;
}

// Tells whether `needle` can be reached from `root`, by address and not by id. A node contains
// itself, which is how insert() catches a menu being put directly into itself.
bool contains(const Node& root, const Node& needle) {
    if (&root == &needle)
        return true;
    // Iterative, with each shared node visited once: a tree may share submenus widely.
    std::vector<const Node*> stack{&root};
    std::unordered_set<const Node*> seen;
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (!seen.insert(node).second)
            continue;
        for (const auto& child : node->children) {
            if (child.get() == &needle)
                return true;
            stack.push_back(child.get());
        }
    }
    return false;
}

Result<void> insert(Node& parent, std::vector<std::shared_ptr<Node>> items,
                    std::optional<std::size_t> position) {
    if (!parent.has_children())
        return make_error(std::string("a ") + std::string(kind_name(parent.kind)) +
                          " has no items");
    const std::size_t at = position.value_or(parent.children.size());
    if (at > parent.children.size())
        return make_error("position " + std::to_string(at) + " is out of range: the menu has " +
                          std::to_string(parent.children.size()) + " items");
    // All items are checked before the parent is touched, so a failure changes nothing. The same
    // item may appear more than once, since only cycles and Menu roots are refused.
    for (const auto& item : items) {
        if (item->kind == NodeKind::Menu)
            return make_error("a Menu cannot be an item of another menu; use a Submenu");
        // Looks downwards from the new item: if B already holds A, putting B into A would close a
        // loop, and contains(B, A) finds it.
        if (contains(*item, parent))
            return make_error("a menu cannot contain itself");
    }
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(at), items.begin(),
                           items.end());
    return {};
}

std::shared_ptr<Node> remove_at(Node& parent, std::size_t position) {
    if (position >= parent.children.size())
        return nullptr;
    // Copied before the erase, so the caller still owns the node if this menu was its last holder.
    auto item = parent.children[position];
    parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(position));
    return item;
}

bool remove(Node& parent, const Node& item) {
    auto it = std::ranges::find_if(parent.children,
                                   [&](const auto& child) { return child.get() == &item; });
    if (it == parent.children.end())
        return false;
    // Only the first occurrence goes; an item inserted twice needs two calls.
    parent.children.erase(it);
    return true;
}

MenuItem to_menu_item(const Node& node) {
    Drawing drawing;
    return draw(node, 0, drawing);
}

Menu to_menu(const Node& root, std::string app_name, std::string app_version) {
    Menu menu;
    menu.app_name = std::move(app_name);
    menu.app_version = std::move(app_version);
    Drawing drawing;
    for (const auto& child : root.children) {
        // The bar takes only submenus, so plain items placed directly in the root are skipped
        // here, though to_menu_item would draw them in a popup.
        if (child->kind != NodeKind::Submenu || drawing.items >= max_drawn_items)
            continue;
        ++drawing.items;
        // Starts at depth 1 because the root is not drawn itself, which keeps the depth the same
        // as when the root is drawn by to_menu_item.
        menu.submenus.push_back(draw(*child, 1, drawing));
    }
    return menu;
}

} // namespace velto::kiln::menu
