#pragma once
// The menu service, a window-shell plugin named "menu": pages build menus, submenus and items
// (plain, check, icon and predefined ones), show them as the menu bar in place of the program's
// own, or as a context menu over their window. Activating an item sends its id on the channel
// the page gave when it made the item (or the menu it was made in), so only that document hears
// of it; when the document goes, its menus go, and the program's menu bar comes back.

#include "kiln/plugin.h"

namespace velto::kiln::menu {

[[nodiscard]] Plugin plugin();

} // namespace velto::kiln::menu
