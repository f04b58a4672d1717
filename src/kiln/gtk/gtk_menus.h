#pragma once
// Menus that pages build, drawn with GTK: context menus (a GtkPopoverMenu over the web view) and
// the pieces the menu bar needs for them (check items, icons). Main thread only.

#include "kiln/menu.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace velto::kiln::gtk {

using ItemActivated = std::function<void(const std::string& id)>;
using AcceleratorText = std::string (*)(const Accelerator&);

// A stateful (check) action named `name` in `map`; activation calls `activated`. The page's model
// owns the state: the menu is rebuilt with the new state after each change.
void add_check_action(GActionMap* map, const std::string& name, bool checked,
                      std::function<void()> activated);
// Gives the menu entry the item's icon, when it has one.
void set_item_icon(GMenuItem* entry, const MenuItem& item);

// Pops up `menu`'s children as a context menu over `anchor` (its coordinates), at `at` or, when
// nullopt, at the pointer. Standard items use the application's role actions (`app.kiln-...`).
void popup_context_menu(GtkWidget* anchor, const MenuItem& menu,
                        std::optional<std::pair<double, double>> at, ItemActivated activated,
                        AcceleratorText accelerator_text);

} // namespace velto::kiln::gtk
