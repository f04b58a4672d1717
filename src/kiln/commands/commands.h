#pragma once
// The window shell's own command sets, offered to pages through the command bridge:
// app, path, event, window, webview and resources. The image, menu and tray services are plugins
// (kiln/plugins/image, menu, tray); the resource table they share is kiln/resource_table.h, and
// the rules behind the path and event sets are in paths.h and event_names.h.
//
// Each set is a Plugin record with a name and commands only. Handlers run on the main thread and
// answer at once; arguments and results are JSON in camel case.

#include "kiln/plugin.h"

#include <memory>
#include <vector>

namespace velto::kiln::bridge {
class Hub;
}

namespace velto::kiln::commands {

[[nodiscard]] std::vector<Plugin> shell_command_sets(std::shared_ptr<bridge::Hub> hub);

// The version of the window shell itself, as `plugin:app|kiln_version` answers it.
inline constexpr const char* kiln_version = "0.1.0";

} // namespace velto::kiln::commands
