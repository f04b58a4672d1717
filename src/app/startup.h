#pragma once
// Start-up of the program: process preparation, the nine services in registration order, the
// setup step, the build of the application and the run of its event loop.
//
// run() is the whole program after the command line has been answered, on the backend it is
// handed: the user-interface module (src/ui_module.cpp) hands it the GTK one, so that nothing here
// links a toolkit. The pieces are public so that tests can drive them on the headless backend.

#include "base/error.h"
#include "kiln/app_handle.h"
#include "kiln/backend.h"
#include "kiln/plugin.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velto::app {

// Single instance, URL opener, velto-nav, dialogs, deep links, updater, images, menus, tray: in
// this order.
[[nodiscard]] std::vector<kiln::Plugin> services(const std::vector<std::string>& arguments);

// The application's data folder ($XDG_DATA_HOME/<identifier>), where the window shell keeps
// what it remembers between runs; empty when the system names no home.
[[nodiscard]] std::string application_data_folder();

// What the setup step does, in order. Each piece is replaceable for tests.
struct SetupSteps {
    // Body of the loopback listener thread (detached, never joined).
    std::function<void(kiln::AppHandle)> loopback_listener;
    std::function<Result<void>(kiln::AppHandle)> install_menu;
    std::function<void(kiln::AppHandle)> register_menu_handler;
    std::function<void(kiln::AppHandle)> register_deep_link_handler;
    // Runs as a detached task on the worker pool.
    std::function<void(kiln::AppHandle)> update_check;
};
[[nodiscard]] SetupSteps program_setup_steps();

// The setup step: starts the listener thread, installs the menu, registers the menu and
// deep-link handlers, starts the update check; stops at the first failure.
[[nodiscard]] Result<void> run_setup(kiln::AppHandle app, const SetupSteps& steps);

// Registers, builds and runs on the given backend. Returns the process's exit status and
// writes the fatal messages to standard error.
[[nodiscard]] int run_app(std::unique_ptr<kiln::Backend> backend, std::vector<kiln::Plugin> plugins,
                          SetupSteps steps, const std::vector<std::string>& arguments);

// Makes the backend the program runs on. Called once, after the services and the setup steps are
// made and before the build.
using BackendFactory = std::function<std::unique_ptr<kiln::Backend>()>;

// The program: prepare_process(), then run_app() with the program's services and steps on the
// backend that `make_backend` makes.
[[nodiscard]] int run(int argc, char** argv, const BackendFactory& make_backend);

} // namespace velto::app
