// The list of the shell's command sets, and the set that is granted but not built yet (tray; the
// image and menu services are plugins of their own, registered by the program).

#include "config/access_scope.h"
#include "kiln/commands/commands.h"

namespace velto::kiln::commands {

Plugin path_commands();
Plugin app_commands(std::shared_ptr<bridge::Hub> hub);
Plugin event_commands(std::shared_ptr<bridge::Hub> hub);
Plugin window_commands();
Plugin webview_commands();
Plugin resources_commands();

namespace {

// Granted by the access scope, served by a later change. Until then every command says so:
// answering success for a menu or tray icon that never appears would mislead the page.
// The command names come from the access table, so the set answers exactly what is granted.
Plugin not_available_yet(std::string_view service) {
    Plugin set;
    set.name = std::string(service);
    for (const auto& row : config::resolved_commands()) {
        if (row.service != service)
            continue;
        std::string command(row.command);
        set.commands[command] = [name = "plugin:" + set.name + "|" + command](
                                    const Invocation&, const nlohmann::json&, Responder r) {
            r.reject("Command " + name + " is not available yet");
        };
    }
    return set;
}

} // namespace

std::vector<Plugin> shell_command_sets(std::shared_ptr<bridge::Hub> hub) {
    std::vector<Plugin> sets;
    sets.push_back(app_commands(hub));
    sets.push_back(path_commands());
    sets.push_back(event_commands(hub));
    sets.push_back(window_commands());
    sets.push_back(webview_commands());
    sets.push_back(resources_commands());
    sets.push_back(not_available_yet("tray"));
    return sets;
}

} // namespace velto::kiln::commands
