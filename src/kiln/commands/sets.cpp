// The list of the shell's command sets (the image, menu and tray services are plugins of their
// own, registered by the program).

#include "kiln/commands/commands.h"

namespace velto::kiln::commands {

Plugin path_commands();
Plugin app_commands(std::shared_ptr<bridge::Hub> hub);
Plugin event_commands(std::shared_ptr<bridge::Hub> hub);
Plugin window_commands();
Plugin webview_commands();
Plugin resources_commands();

std::vector<Plugin> shell_command_sets(std::shared_ptr<bridge::Hub> hub) {
    std::vector<Plugin> sets;
    sets.push_back(app_commands(hub));
    sets.push_back(path_commands());
    sets.push_back(event_commands(hub));
    sets.push_back(window_commands());
    sets.push_back(webview_commands());
    sets.push_back(resources_commands());
    return sets;
}

} // namespace velto::kiln::commands
