#pragma once
// The setup step's registration of the deep-link routing with the window shell, kept apart from
// the routing itself so that the routing can be built and fuzzed without the shell.

#include "kiln/app_handle.h"

namespace velto::app {

// Registers route_deep_links as the deep-link service's open-URL listener (or, without that
// service, as the listener of its application event).
void register_deep_link_handler(kiln::AppHandle app);

} // namespace velto::app
