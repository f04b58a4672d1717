#pragma once
// The sign-in loopback listener as the program runs it: the listener of oauth_loopback over the
// `main` window.

#include "kiln/app_handle.h"

namespace velto::app {

// The listener thread's body: serves for the life of the process and returns only when the port
// cannot be bound (after logging it).
void run_oauth_listener(kiln::AppHandle app);

} // namespace velto::app
