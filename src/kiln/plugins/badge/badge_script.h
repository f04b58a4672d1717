#pragma once
// The badge's page script (badge.js): navigator.setAppBadge and navigator.clearAppBadge over
// "plugin:badge|set" and "plugin:badge|clear", in the page world of every frame after the command
// bridge's interface.

#include <string_view>

namespace velto::kiln::badge {

[[nodiscard]] std::string_view page_script();

} // namespace velto::kiln::badge
