// The access table against the program that serves it: a grant for a command that no service
// provides would let a page call into nothing, and a service command missing from the table is
// simply unreachable. Both directions are checked here, over the real registration list.

#include "config/access_scope.h"
#include "kiln/bridge.h"
#include "kiln/commands/commands.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace velto::config {
namespace {

// Every command the program's services and the shell's own sets answer.
std::set<std::string> served_commands() {
    std::set<std::string> served;
    auto add = [&](const std::vector<kiln::Plugin>& plugins) {
        for (const auto& plugin : plugins)
            for (const auto& [command, handler] : plugin.commands)
                served.insert("plugin:" + plugin.name + "|" + command);
    };
    add(app::services({}));
    // The shell's sets only keep the hub for when a command runs; one that reaches nothing will do.
    add(kiln::commands::shell_command_sets(
        std::make_shared<kiln::bridge::Hub>(kiln::AppHandle{})));
    return served;
}

// Every command the catalogue defines, granted or not: "plugin:" + service + "|" + command.
std::set<std::string> catalogued_commands() {
    std::set<std::string> names;
    for (const auto& service : permission_catalogue()) {
        for (auto command : service.commands)
            names.insert("plugin:" + std::string(service.service) + "|" + std::string(command));
    }
    return names;
}

TEST(AccessTable, EveryServedCommandIsCatalogued) {
    for (const auto& name : served_commands()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(catalogued_commands().contains(name));
    }
}

TEST(AccessTable, EveryGrantedCommandIsServed) {
    const auto served = served_commands();
    for (const auto& row : resolved_commands()) {
        SCOPED_TRACE(row.name());
        EXPECT_TRUE(served.contains(row.name()));
    }
}

} // namespace
} // namespace velto::config
