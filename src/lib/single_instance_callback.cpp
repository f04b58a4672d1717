#include "lib/single_instance_callback.h"

namespace velto::app {

void on_second_instance(kiln::AppHandle app, const std::vector<std::string>&, const std::string&) {
    auto window = app.get_window("main");
    if (!window)
        return;
    // Each request is made whatever became of the one before; the handle ignores failures.
    window->show();
    window->unminimize();
    window->set_focus();
}

} // namespace velto::app
