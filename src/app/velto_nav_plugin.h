#pragma once
// The program's own plugin `velto-nav`: the navigation decision of navigation_policy.h (with the
// scheme rules of page_routing.h) and the new-window decision of page_routing.h,
// for every navigation action of every frame. No commands, no page scripts, no setup. It is
// registered third, after the single-instance service and the URL opener, whose state it uses to
// hand identity-provider pages and pages outside the application to the default browser, and
// mail and telephone links to their handlers.

#include "kiln/plugin.h"

namespace velto::app {

inline constexpr const char* velto_nav_plugin_name = "velto-nav";

[[nodiscard]] kiln::Plugin velto_nav_plugin();

} // namespace velto::app
