#pragma once
// Where the program's sign-ins may be handed: its web application and staging origins, and the
// development servers when the build lets them in. Used by the loopback listener and the
// deep-link router alike; any thread.

#include "oauth_loopback/callback_target.h"

namespace velto::app {

[[nodiscard]] const oauth_loopback::HandOverOrigins& hand_over_origins();

} // namespace velto::app
