#pragma once
// What the program tells the window shell: its settings and its access policy, made from the
// compiled-in configuration record and access table. The shell reads nothing of the program's
// configuration by itself; everything it needs passes through these two values.

#include "kiln/access_policy.h"
#include "kiln/shell_settings.h"

namespace velto::config {
struct Config;
}

namespace velto::app {

[[nodiscard]] kiln::ShellSettings shell_settings(const config::Config& config);
// The settings of the compiled-in record.
[[nodiscard]] kiln::ShellSettings program_shell_settings();
// The access table and the opener's scope, as the build resolved them.
[[nodiscard]] kiln::AccessPolicy access_policy();

} // namespace velto::app
