#pragma once
// The opener's page script (opener.js): injected into every frame of every page, in the page
// world, after the command bridge's interface. It adds `__VELTO__.opener` and sends links that ask
// for a new window (target "_blank", or Ctrl/Shift held) to the default browser through
// "plugin:opener|open_url", so they are subject to the access scope and the opener's URL check
// like any other page call.

#include <string_view>

namespace velto::kiln::opener {

[[nodiscard]] std::string_view page_script();

} // namespace velto::kiln::opener
