#include "app/single_instance_callback.h"

namespace velto::app {

void on_second_instance(kiln::AppHandle app, const std::vector<std::string>&, const std::string&) {
    auto window = app.get_window("main");
    if (!window)
        return;
    window->bring_forward();
}

} // namespace velto::app
