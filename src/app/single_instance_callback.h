#pragma once
// The program's single-instance callback: every hand-over from a later launch brings the `main`
// window forward (show, unminimise, focus). The arguments and the working directory are not used
// here; URLs among them reach the deep-link service through its own subscription.

#include "kiln/app_handle.h"

#include <string>
#include <vector>

namespace velto::app {

void on_second_instance(kiln::AppHandle app, const std::vector<std::string>& arguments,
                        const std::string& working_directory);

} // namespace velto::app
