#pragma once

#include <string>

namespace velto::app {

// "Velto 0.1.1", as --version prints it.
[[nodiscard]] std::string version_line();

} // namespace velto::app
