#pragma once
// The tray service, a window-shell plugin named "tray": pages put icons in the desktop's tray,
// with an image, a tooltip, a title and a menu of the menu service. Clicks on the icon go to the
// channel the page gave to `new`, menu items report as the menu service's items do, so only the
// document that made the icon hears of either; when that document goes, its icons go.

#include "kiln/plugin.h"
#include "kiln/plugins/tray/native_icon.h"

namespace velto::kiln::tray {

// `factory` makes the icons (the StatusNotifierItem one when empty).
[[nodiscard]] Plugin plugin(IconFactory factory = {});

} // namespace velto::kiln::tray
