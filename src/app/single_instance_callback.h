#pragma once
// The program's single-instance callback: a hand-over from a later launch brings the `main` window
// forward (show, unminimise, focus). URLs of the program's schemes among its arguments reach the
// deep-link service through its own subscription, and their delivery brings the window forward
// instead, so that it happens once. The working directory is not used.

#include "kiln/app_handle.h"

#include <string>
#include <vector>

namespace velto::app {

void on_second_instance(kiln::AppHandle app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

} // namespace velto::app
