#pragma once
// Menus drawn with GTK: the standard items' actions (one table for the menu bar and context
// menus), the one builder of GMenu models from the portable tree, and context menus (a
// GtkPopoverMenu over the web view). Main thread only.

#include "kiln/menu.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace velto::kiln::gtk {

using ItemActivated = std::function<void(const std::string& id)>;

// A standard item's application action ("kiln-quit", reached as "app.kiln-quit"), the key GTK
// binds to it, and the key only shown beside it (the web view handles that key itself).
struct RoleAction {
    MenuRole role;
    const char* action;
    const char* accel;
    const char* shown_accel;
};
// Every role with a GTK action. Services, Hide Others and Show All are macOS application services
// without a GTK counterpart: they have none, and their items are left out of menus.
[[nodiscard]] std::span<const RoleAction> role_actions();
[[nodiscard]] const RoleAction* find_role_action(MenuRole role);

// "<Control>bracketleft", or empty when GTK cannot parse what we made of it.
[[nodiscard]] std::string gtk_accelerator(const Accelerator& accelerator);
// GTK's one name for the combination a GTK accelerator string names ("<Primary>R" and
// "<Control>r" alike), or empty when GTK cannot parse it.
[[nodiscard]] std::string gtk_key_name(const std::string& accel);

// How a menu's items become actions and what they show; the menu bar's live on the application,
// a context menu's on the widget it pops up over.
struct MenuActions {
    // Makes the action of an item with an id (a check item's is stateful); returns its detailed
    // name.
    std::function<std::string(const MenuItem& item)> add_item;
    // Standard items show the keys the web view handles for them.
    bool show_role_keys = false;
    // Items show their own accelerator as text, for a menu whose keys nothing binds.
    bool show_item_keys = false;
};
// The model of `submenu`'s children (separators split it into sections). The caller owns it.
[[nodiscard]] GMenu* build_menu(const MenuItem& submenu, const MenuActions& actions);

// Whether a check item shows its mark, spelled out at the call site.
enum class Checked : bool { No = false, Yes = true };

// A stateful (check) action named `name` in `map`; activation calls `activated`. The page's model
// owns the state: the menu is rebuilt with the new state after each change.
void add_check_action(GActionMap* map, const std::string& name, Checked checked,
                      std::function<void()> activated);
// Gives the menu entry the item's icon, when it has one.
void set_item_icon(GMenuItem* entry, const MenuItem& item);

// Pops up `menu`'s children as a context menu over `anchor` (its coordinates), at `at` or, when
// nullopt, at the pointer. Standard items use the application's role actions (`app.kiln-...`).
void popup_context_menu(GtkWidget* anchor, const MenuItem& menu,
                        std::optional<std::pair<double, double>> at, ItemActivated activated);

} // namespace velto::kiln::gtk
