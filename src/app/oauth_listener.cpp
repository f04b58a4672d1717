/*
 * Serves sign-in hand-overs on the calling thread; the window adapter lives on this stack frame
 * throughout.
 */
#include "app/oauth_listener.h"

#include "app/hand_over_origins.h"
#include "app/main_window.h"
#include "oauth_loopback/listener.h"

namespace velto::app {

void run_oauth_listener(kiln::AppHandle app) {
    MainWindow window(std::move(app));
    oauth_loopback::run(window, hand_over_origins());
}

} // namespace velto::app
