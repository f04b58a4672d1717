/*
 * Assembles the program and runs it to its exit status. run() makes the services and setup steps,
 * then run_app() moves them into the builder, builds the application and enters its loop. The
 * setup step comes back through run_setup(), which works on the steps the builder's closure owns.
 * Long work leaves that path: the listener gets its own detached thread and the update check a
 * spawned task. Failures travel up as results, and run_app() alone turns them into a message and
 * exit status 1.
 */
#include "app/startup.h"

#include "app/menu.h"
#include "app/settings/shell_settings.h"
#include "base/log.h"
#include "base/process.h"
#include "config/config.h"
#include "kiln/builder.h"
#include "kiln/commands/commands.h"
#include "kiln/commands/paths.h"

#include "app/content_hook.h"
#include "app/deep_link_handler.h"
#include "app/deep_link_routing.h"
#include "app/oauth_listener.h"
#include "app/single_instance_callback.h"
#include "app/update_flow.h"
#include "app/velto_nav_plugin.h"
#include "kiln/bridge.h"
#include "kiln/plugins/badge/badge.h"
#include "kiln/plugins/deep_link/deep_link.h"
#include "kiln/plugins/dialog/dialog.h"
#include "kiln/plugins/image/image.h"
#include "kiln/plugins/menu/menu_plugin.h"
#include "kiln/plugins/opener/opener.h"
#include "kiln/plugins/single_instance/single_instance_plugin.h"
#include "kiln/plugins/tray/tray_plugin.h"
#include "update_service/updater_plugin.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velto::app {

namespace {

// The loopback listener's thread: unnamed, 2 MiB of stack, detached at creation.
Result<void> start_detached_thread(std::function<void(kiln::AppHandle)> body, kiln::AppHandle app) {
    // Carries the body and the handle to the new thread on the heap, because the caller's frame
    // may be gone before the thread reads them.
    struct Start {
        std::function<void(kiln::AppHandle)> body;
        kiln::AppHandle app;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* start = new Start{std::move(body), std::move(app)};
    pthread_t thread;
    // Ownership of `start` passes to the thread only if creation succeeds: the thread's unique_ptr
    // then frees it, otherwise the failure branch below does.
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            std::unique_ptr<Start> s(static_cast<Start*>(p));
            // An exception escaping a thread's start function would terminate the process, so
            // everything is caught here.
            try {
                s->body(s->app);
            } catch (...) {
                // Background work never ends the program.
                log::debug_caught("startup", "background work");
            }
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attr);
    // pthread functions return the error number instead of setting errno, hence `rc` is passed on
    // explicitly.
    if (rc != 0) {
        delete start;
        return std::unexpected(
            Error::from_errno("failed to spawn the loopback listener thread", rc));
    }
    return {};
}

} // namespace

std::string application_data_folder() {
    auto folder = kiln::commands::base_directory(
        "appData", config::Config::get().identifier, [](const char* name) {
            // getenv gives null for an unset variable, which cannot be made into a string; a
            // variable set to nothing still counts as a value.
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        });
    return folder.value_or("");
}

// The position in this list is the registration order, since run_app() registers front to back.
// The single-instance service must stay first, so that a second launch is handed over before the
// others start.
std::vector<kiln::Plugin> services(const std::vector<std::string>& arguments) {
    std::vector<kiln::Plugin> list;
    list.push_back(kiln::single_instance::plugin(on_second_instance));
    list.push_back(kiln::opener::plugin());
    list.push_back(velto_nav_plugin());
    list.push_back(kiln::dialog::plugin());
    list.push_back(kiln::deep_link::plugin(arguments));
    list.push_back(update_service::plugin(updater_config()));
    list.push_back(kiln::image::plugin());
    list.push_back(kiln::menu::plugin());
    list.push_back(kiln::tray::plugin());
    list.push_back(kiln::badge::plugin());
    return list;
}

SetupSteps program_setup_steps() {
    SetupSteps steps;
    steps.loopback_listener = run_oauth_listener;
    steps.install_menu = install_app_menu;
    steps.register_menu_handler = [](kiln::AppHandle app) { register_menu_handler(app); };
    steps.register_deep_link_handler = register_deep_link_handler;
    steps.update_check = start_update_flow;
    return steps;
}

// An empty step is skipped, so a test can leave pieces out. A failure returns at once without
// undoing earlier steps: if the menu fails, the listener thread is already running and detached.
Result<void> run_setup(kiln::AppHandle app, const SetupSteps& steps) {
    if (steps.loopback_listener) {
        if (auto started = start_detached_thread(steps.loopback_listener, app); !started)
            return started;
    }
    if (steps.install_menu) {
        if (auto installed = steps.install_menu(app); !installed)
            return installed;
    }
    if (steps.register_menu_handler)
        steps.register_menu_handler(app);
    if (steps.register_deep_link_handler)
        steps.register_deep_link_handler(app);
    // The task holds its own copies of the handle and the function, because `steps` is a reference
    // that the task may outlive.
    if (steps.update_check)
        app.spawn([app, check = steps.update_check] { check(app); });
    return {};
}

// Takes ownership of the backend, plugins and steps; the steps move into the setup closure and
// stay alive with it.
int run_app(std::unique_ptr<kiln::Backend> backend, std::vector<kiln::Plugin> plugins,
            SetupSteps steps, const std::vector<std::string>& arguments) {
    kiln::Builder builder(std::move(backend));
    for (auto& plugin : plugins)
        builder.plugin(std::move(plugin));
    builder.setup(
        [steps = std::move(steps)](kiln::AppHandle app) { return run_setup(app, steps); });
    builder.content_provider(content_provider());
    // Pages reach native commands only through the bridge.
    builder.bridge(kiln::bridge::make_installer());
    builder.arguments(arguments);

    auto app = builder.build(program_shell_settings(), access_policy());
    if (!app) {
        std::fprintf(stderr, "error while running the application: %s\n",
                     app.error().message().c_str());
        return 1;
    }
    // Setup runs inside run(), so its failure arrives here and not from build(); the stage picks
    // the wording, and both cases exit with 1.
    auto status = app->run();
    if (!status) {
        if (status.error().stage == kiln::RunFailure::Stage::Setup)
            std::fprintf(stderr, "Failed to setup app: %s\n",
                         status.error().error.message().c_str());
        else
            std::fprintf(stderr, "error while running the application: %s\n",
                         status.error().error.message().c_str());
        return 1;
    }
    return *status;
}

int run(int argc, char** argv, const BackendFactory& make_backend) {
    prepare_process();
    std::vector<std::string> arguments(argv, argv + argc);
    // Registration order first, then the setup step, then the backend, then the build: a second
    // launch is handed over by the first service before anything else starts.
    std::vector<kiln::Plugin> plugins = services(arguments);
    // The services and steps are made in statements of their own: the order in which a call's
    // arguments are evaluated is unspecified, so making them inside the call could put the backend
    // first.
    SetupSteps steps = program_setup_steps();
    return run_app(make_backend(), std::move(plugins), std::move(steps), arguments);
}

} // namespace velto::app
