#pragma once

#include <string>

namespace velto::app {

// "Velto 0.1.1", as --version prints it.
[[nodiscard]] std::string version_line();

// The program's identifier, which names its single-instance socket.
[[nodiscard]] std::string instance_identifier();

} // namespace velto::app
