// The `resources` set, the sets that are granted but not built yet, and the list of all sets.

#include "config/access_scope.h"
#include "kiln/bridge.h"
#include "kiln/commands/command_args.h"
#include "kiln/commands/commands.h"

#include <cstdint>

namespace velto::kiln::commands {

Plugin path_commands();
Plugin app_commands(std::shared_ptr<bridge::Hub> hub);
Plugin event_commands(std::shared_ptr<bridge::Hub> hub);
Plugin window_commands(std::shared_ptr<bridge::Hub> hub);
Plugin webview_commands(std::shared_ptr<bridge::Hub> hub);

std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
    std::lock_guard lock(m_mutex);
    const auto rid = m_next++;
    m_resources.emplace(rid, std::move(resource));
    return rid;
}

bool ResourceTable::close(std::uint32_t rid) {
    std::lock_guard lock(m_mutex);
    return m_resources.erase(rid) > 0;
}

std::shared_ptr<void> ResourceTable::get_erased(std::uint32_t rid) const {
    std::lock_guard lock(m_mutex);
    auto it = m_resources.find(rid);
    return it == m_resources.end() ? nullptr : it->second;
}

namespace {

Plugin resources_commands() {
    Plugin set;
    set.name = "resources";
    set.commands["close"] = [](const Invocation& invocation, const nlohmann::json& args,
                               Responder r) {
        std::uint32_t rid = 0;
        if (!take(args, "rid", "close", rid, r))
            return;
        auto table = invocation.app.state<ResourceTable>();
        if (!table || !table->close(rid)) {
            r.reject("resource id " + std::to_string(rid) + " is invalid");
            return;
        }
        r.resolve(nullptr);
    };
    return set;
}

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
    sets.push_back(window_commands(hub));
    sets.push_back(webview_commands(hub));
    sets.push_back(resources_commands());
    for (std::string_view service : {"image", "menu", "tray"})
        sets.push_back(not_available_yet(service));
    return sets;
}

} // namespace velto::kiln::commands
