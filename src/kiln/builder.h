#pragma once
// Builder and App: how a program assembles and runs the window shell.
//
//   auto app = kiln::Builder(std::move(backend))
//                  .plugin(single_instance).plugin(opener) ...   // registration order
//                  .setup([](AppHandle app) -> Result<void> { ... })
//                  .build(config::Config::get());
//   auto status = app->run();
//
// build() runs on the main thread: it prepares the backend's event loop, then initialises the
// plugins in registration order (the first failure ends it with "failed to initialize plugin
// `NAME`: ERROR"), then installs the command bridge, then the plugins' page scripts.
// run() starts the event loop; when it is ready the windows of the configuration are created and
// then the setup step runs, on the main thread. run() returns when the loop ends: on exit(), when
// the last window closes, or for a restart (which then replaces the process and does not return).

#include "base/error.h"
#include "config/config.h"
#include "kiln/app_handle.h"
#include "kiln/backend.h"
#include "kiln/plugin.h"

#include <functional>
#include <memory>
#include <vector>

namespace velto::kiln {

class AppCore;

using SetupFn = std::function<Result<void>(AppHandle)>;
using ContentProvider = std::function<ContentResponse(const ContentRequest&)>;
// The command bridge: given the core after the plugins have initialised, it adds its scripts and
// message handlers to the backend and its event sink to the core. Without one the shell answers
// no command at all.
using BridgeInstaller = std::function<Result<void>(AppCore&)>;

class App;

class Builder {
public:
    explicit Builder(std::unique_ptr<Backend> backend);
    Builder(Builder&&) noexcept;
    ~Builder();

    Builder& plugin(Plugin plugin);
    Builder& setup(SetupFn setup);
    // Serves kiln://localhost on the main thread. Without one every request is answered 404.
    Builder& content_provider(ContentProvider provider);
    Builder& bridge(BridgeInstaller installer);

    // The command-line arguments to execute again on restart (argv[0] is replaced by the
    // executable's own path as found at build time, and URLs of the deep-link schemes are left
    // out: they were delivered once already).
    Builder& arguments(std::vector<std::string> argv);

    [[nodiscard]] Result<App> build(const config::Config& config);

private:
    std::unique_ptr<Backend> m_backend;
    std::vector<Plugin> m_plugins;
    SetupFn m_setup;
    ContentProvider m_content_provider;
    BridgeInstaller m_bridge;
    std::vector<std::string> m_arguments;
};

// Why run() failed: the setup step (start-up prints "Failed to setup app: " and the error) or
// the event loop itself.
struct RunFailure {
    enum class Stage { Setup, EventLoop };
    Stage stage;
    Error error;
};

class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    [[nodiscard]] AppHandle handle() const;
    // Runs the event loop on the calling (main) thread. Returns the exit status.
    [[nodiscard]] std::expected<int, RunFailure> run();

private:
    friend class Builder;
    App(std::shared_ptr<AppCore> core, SetupFn setup);
    std::shared_ptr<AppCore> m_core;
    SetupFn m_setup;
};

} // namespace velto::kiln
