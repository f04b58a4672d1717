/*
 * Assembles an application core from a backend, settings and plugins, then drives its event loop
 * to an exit status. The builder's setters only store what they are given; build() moves it all
 * into a shared AppCore, so one builder serves for one build. Backend, dependency check, plugin
 * initialisers, bridge and page scripts follow in that order, and the first failure ends the
 * build. App::run() later creates the windows and calls the setup step from inside the loop's
 * ready callback.
 */
#include "kiln/builder.h"

#include "base/main_thread.h"
#include "base/process.h"
#include "kiln/app_core.h"

#include <unistd.h>

#include <algorithm>
#include <climits>

namespace velto::kiln {

namespace {

// The window's first address: a path inside the embedded content, or an absolute URL.
std::string initial_url(const std::string& configured) {
    if (configured.find("://") != std::string::npos)
        return configured;
    // Leading slashes are dropped so that exactly one separates origin and path: `//a/b` becomes
    // `a/b`, and an empty value ends up as the origin followed by `/`.
    std::string path = configured;
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    return std::string(content_origin) + "/" + path;
}

// Compares each plugin with its neighbours in registration order, which is also the order of
// initialisation. A name in `needs` must be found earlier. With the order [a, b], `a` needing `b`
// fails with "registered before it", and `a` needing `c` fails with "registered as well".
Result<void> check_needs(const std::vector<Plugin>& plugins) {
    for (auto it = plugins.begin(); it != plugins.end(); ++it) {
        auto named = [](const std::string& name) {
            return [&name](const Plugin& p) { return p.name == name; };
        };
        for (const auto& needed : it->needs) {
            if (std::any_of(plugins.begin(), it, named(needed)))
                continue;
            const bool later = std::any_of(it + 1, plugins.end(), named(needed));
            return make_error("plugin `" + it->name + "` needs `" + needed + "` registered " +
                              (later ? "before it" : "as well"));
        }
        // `after` restricts order only: a name not found behind this plugin was registered earlier
        // or not at all, and both are accepted.
        for (const auto& earlier : it->after) {
            if (std::any_of(it + 1, plugins.end(), named(earlier)))
                return make_error("plugin `" + it->name + "` needs `" + earlier +
                                  "` registered before it");
        }
    }
    return {};
}

} // namespace

Builder::Builder(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupFn setup) {
    m_setup = std::move(setup);
    return *this;
}

Builder& Builder::content_provider(ContentProvider provider) {
    m_content_provider = std::move(provider);
    return *this;
}

Builder& Builder::bridge(BridgeInstaller installer) {
    m_bridge = std::move(installer);
    return *this;
}

Builder& Builder::arguments(std::vector<std::string> argv) {
    m_arguments = std::move(argv);
    return *this;
}

Result<App> Builder::build(ShellSettings settings, AccessPolicy policy) {
    if (!m_backend)
        return make_error("the application has no backend");
    // Pairs with assert_main_thread() in run(): both calls belong on the same thread.
    mark_main_thread();
    auto core =
        std::make_shared<AppCore>(std::move(m_backend), std::move(settings), std::move(policy));
    core->m_content_provider = std::move(m_content_provider);
    core->m_restart_argv = std::move(m_arguments);
    // Taken now: after an update has replaced the installation, /proc/self/exe names the deleted
    // old file, while this path names the new one.
    core->m_executable = own_executable_path();

    VELTO_TRY(core->backend().init(*core));

    // Registration order is initialisation order. The list is complete before the first
    // initialiser runs, so a plugin may look up the ones registered after it.
    VELTO_TRY(check_needs(m_plugins));
    core->m_plugins = std::move(m_plugins);
    AppHandle handle = core->handle();
    for (auto& plugin : core->m_plugins) {
        // An initialiser is optional, since a plugin may bring nothing but commands or page
        // scripts.
        if (!plugin.initialize)
            continue;
        const nlohmann::json* section = core->settings().service_section(plugin.name);
        // A placeholder that both paths below overwrite. Exceptions derived from std::exception
        // become errors here; anything else thrown passes through build().
        Result<void> result = make_error("initialiser threw");
        try {
            result = plugin.initialize(handle, section);
        } catch (const std::exception& e) {
            result = make_error(e.what());
        }
        if (!result) {
            // Plugins initialised before this one already hold a handle, so the queue is closed
            // before the core is let go. The plugin's error kind is kept and only the text gains a
            // prefix.
            core->close_main_queue();
            return make_error(result.error().kind(), "failed to initialize plugin `" + plugin.name +
                                                         "`: " + result.error().message());
        }
    }

    if (m_bridge) {
        if (auto bridged = m_bridge(*core); !bridged) {
            core->close_main_queue();
            return std::unexpected(bridged.error());
        }
    }
    // These come after the bridge because a service script does nothing unless `__VELTO__` exists,
    // and the bridge's own scripts create it.
    for (const auto& plugin : core->m_plugins) {
        for (const auto& script : plugin.page_scripts)
            core->backend().add_user_script(UserScript{script, {}});
    }
    return App(std::move(core), std::move(m_setup));
}

App::App(std::shared_ptr<AppCore> core, SetupFn setup)
    : m_core(std::move(core)), m_setup(std::move(setup)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
    // A moved-from App has no core and so nothing to shut down.
    if (!m_core)
        return;
    // Handles and workers may keep the core alive beyond this object, so the shutdown is done here
    // and not left to the core's destructor.
    m_core->close_main_queue();
    // The backend's toolkit objects belong to this (main) thread; a worker that happens to hold
    // the last reference to the core must find nothing of them left to destroy.
    m_core->m_backend.reset();
}

AppHandle App::handle() const {
    return m_core->handle();
}

std::expected<int, RunFailure> App::run() {
    assert_main_thread();
    auto& core = *m_core;
    // The ready callback returns nothing, so its failure travels out through this variable.
    // quit(1) merely ends the loop; its status is not what the caller sees.
    std::optional<RunFailure> failure;
    Result<int> status = core.backend().run([&] {
        for (const auto& window : core.settings().windows) {
            if (!window.create)
                continue;
            auto created = core.backend().create_window(window, initial_url(window.url));
            if (!created) {
                // A window that cannot be created counts as a failure of the event loop stage.
                // Returning here also skips the remaining windows and the setup step.
                failure = RunFailure{RunFailure::Stage::EventLoop, created.error()};
                core.backend().quit(1);
                return;
            }
        }
        if (!m_setup)
            return;
        Result<void> ready = make_error("setup step threw");
        try {
            ready = m_setup(core.handle());
        } catch (const std::exception& e) {
            ready = make_error(e.what());
        }
        if (!ready) {
            failure = RunFailure{RunFailure::Stage::Setup, ready.error()};
            core.backend().quit(1);
        }
    });
    // The queue is closed and the exit hooks run on each normal return of the loop, also after a
    // failed window or setup step.
    core.close_main_queue();
    core.run_exit_hooks();
    // A failed start is reported and not restarted, even if the setup step asked for a restart
    // before it failed.
    if (core.restart_requested() && !failure) {
        core.exec_restart();
        // exec failed: the old program ends as if it had quit; the update is installed anyway.
    }
    if (failure)
        return std::unexpected(std::move(*failure));
    if (!status)
        return std::unexpected(RunFailure{RunFailure::Stage::EventLoop, status.error()});
    // With a restart requested, this line is reached only when exec_restart() came back, and the
    // result is then 0 whatever the loop returned.
    return core.restart_requested() ? 0 : *status;
}

} // namespace velto::kiln
