#include "app/single_instance_callback.h"

#include "kiln/plugins/deep_link/deep_link.h"

namespace velto::app {

void on_second_instance(kiln::AppHandle app, const std::vector<std::string>& arguments,
                        const std::string&) {
    // A launch that carries links of the program's schemes is brought forward by their delivery,
    // which routes them next; bringing it forward here too would do it twice.
    if (auto links = app.state<kiln::deep_link::DeepLinks>();
        links && !links->urls_in(arguments).empty())
        return;
    auto window = app.get_window("main");
    if (!window)
        return;
    window->bring_forward();
}

} // namespace velto::app
