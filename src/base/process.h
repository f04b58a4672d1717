#pragma once

#include <string>
#include <vector>

namespace velto {

// Ignores SIGPIPE for the whole process, so a write to a peer that has gone fails with an error
// instead of ending the program, and reopens closed standard streams on /dev/null, so that no
// socket opened later can take descriptor 0, 1 or 2 and receive log lines.
void prepare_process();

// This process's arguments as the kernel holds them (/proc/self/cmdline), the program first.
[[nodiscard]] std::vector<std::string> own_arguments();

// The path of this process's executable (/proc/self/exe), or "" when it cannot be read. After an
// update has replaced the installation the link names the deleted old file: a caller that needs
// the installed path takes it early, before any update can run.
[[nodiscard]] std::string own_executable_path();

} // namespace velto
