#pragma once
// The dialog service, a window-shell plugin named "dialog": native message boxes and file
// dialogs for pages (`message`, which also serves ask and confirm, `open`, `save`), and the page
// script that offers them as `__VELTO__.dialog` (the page's own alert and confirm stay native).
//
// Handlers run on the main thread; each dialog is modal to the caller's window and answers the
// page when it closes, without blocking the event loop.

#include "kiln/plugin.h"

#include <string_view>

namespace velto::kiln::dialog {

[[nodiscard]] Plugin plugin();

// The page script (dialog.js), injected through the plugin's page_scripts.
[[nodiscard]] std::string_view page_script();

} // namespace velto::kiln::dialog
