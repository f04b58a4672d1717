#pragma once
// The items any window that holds web pages offers, added to the standard submenus: Print under
// "File", Find under "Edit", Reload, Force Reload, Zoom In, Zoom Out and Actual Size under
// "View", and a way to forget the answers given to the pages' permission requests under the
// application's own submenu. They are standard roles: the shell gives them their usual keys (F5
// and Ctrl+R, Ctrl+Shift+R, Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+F, Ctrl+P).

#include "kiln/menu.h"

namespace velto::app {

// Adds the items to the submenus of a standard menu, found by their titles; a submenu that is
// missing is left so.
void add_browser_items(kiln::Menu& menu);

} // namespace velto::app
