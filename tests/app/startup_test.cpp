// Start-up on the headless shell: the registration list, the order of the setup step, setup
// failures and process preparation.

#include "base/process.h"
#include "config/config.h"
#include "kiln/headless/headless_backend.h"
#include "app/menu.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace velto::app {
namespace {

using kiln::headless::HeadlessBackend;
using kiln::headless::Recorder;

// What the registration order buys: a launch that the single-instance service ends (it hands
// its arguments over) ends before any other service has initialised and before any window.
TEST(Startup, TheSingleInstanceServiceEndsASecondLaunchBeforeAnythingElse) {
    // Uses the real registration list, with each initialize function wrapped to note its name
    // first. The order seen is therefore the order in which services really start.
    auto plugins = services({"velto-desktop"});
    std::vector<std::string> initialised;
    for (auto& plugin : plugins) {
        // Copied before the member is replaced, because the wrapper calls it later. The name is
        // copied as well, since the plugins are moved into run_app.
        auto original = plugin.initialize;
        plugin.initialize = [&initialised, name = plugin.name,
                             original](kiln::AppHandle app,
                                       const nlohmann::json* section) -> Result<void> {
            initialised.push_back(name);
            // Stands in for the handover by failing at this point, without calling the real
            // function, so the test does not depend on another instance running.
            if (name == "single-instance")
                return make_error("handed over to the running instance");
            // A plugin may have no initialize function; that counts as success.
            return original ? original(app, section) : Result<void>();
        };
    }
    // Shared with the backend, so the recorded operations can still be read after run_app has
    // taken the backend over.
    auto recorder = std::make_shared<Recorder>();
    testing::internal::CaptureStderr();
    int status = run_app(std::make_unique<HeadlessBackend>(recorder), std::move(plugins), {},
                         {"velto-desktop"});
    (void)testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    // The exact list proves both halves: a service started earlier or later would add a second
    // name.
    EXPECT_EQ(initialised, std::vector<std::string>{"single-instance"});
    EXPECT_TRUE(recorder->operations("create_window").empty());
}

// Records every step with the thread it ran on.
struct StepLog {
    // Guards steps; the thread ids travel through the promises instead.
    std::mutex mutex;
    std::vector<std::string> steps;
    // A promise can be set once and gives out one future, so a StepLog serves a single run. The
    // start signal is separate from the thread id because the menu step waits on one and the test
    // reads the other.
    std::promise<void> listener_started;
    std::promise<std::thread::id> listener_thread;
    std::promise<std::thread::id> update_thread;

    void add(std::string step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return steps;
    }
};

// The closures keep a reference to log, which must outlive the run and the threads it starts.
// menu_result is copied, and its default is success.
SetupSteps recording_steps(StepLog& log, Result<void> menu_result = {}) {
    SetupSteps steps;
    steps.loopback_listener = [&log](kiln::AppHandle) {
        // Set before the start signal, so once the menu step has seen the listener start, the id
        // is already there.
        log.listener_thread.set_value(std::this_thread::get_id());
        log.listener_started.set_value();
    };
    steps.install_menu = [&log, menu_result](kiln::AppHandle) -> Result<void> {
        // The listener thread was started before the menu is built.
        bool started = log.listener_started.get_future().wait_for(std::chrono::seconds(30)) ==
                       std::future_status::ready;
        log.add(started ? "menu (listener started)" : "menu (listener NOT started)");
        return menu_result;
    };
    steps.register_menu_handler = [&log](kiln::AppHandle) { log.add("menu handler"); };
    steps.register_deep_link_handler = [&log](kiln::AppHandle) { log.add("deep-link handler"); };
    // Leaves no entry in steps: it runs on its own thread, so its place among the others is not
    // fixed.
    steps.update_check = [&log](kiln::AppHandle) {
        log.update_thread.set_value(std::this_thread::get_id());
    };
    return steps;
}

TEST(Startup, SetupRunsItsStepsInOrderWithTheListenerAndUpdateOffTheMainThread) {
    StepLog log;
    auto recorder = std::make_shared<Recorder>();
    auto update_thread = log.update_thread.get_future();
    auto listener_thread = log.listener_thread.get_future();
    int status = run_app(std::make_unique<HeadlessBackend>(recorder), {}, recording_steps(log),
                         {"velto-desktop"});
    EXPECT_EQ(status, 0);
    // The wait in the menu step would also pass if the listener ran inline before it; the thread
    // id comparison below rules that out.
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"menu (listener started)", "menu handler",
                                                        "deep-link handler"}));
    // run_app may return before the update thread has reported, so the test waits for it, and
    // stops here on a timeout instead of blocking in get().
    ASSERT_EQ(update_thread.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(update_thread.get(), std::this_thread::get_id());
    EXPECT_NE(listener_thread.get(), std::this_thread::get_id());
    EXPECT_EQ(recorder->operations("create_window").size(), 1u);
}

TEST(Startup, AFailingMenuEndsStartUpWithTheSetupMessageAfterTheWindowExists) {
    StepLog log;
    auto recorder = std::make_shared<Recorder>();
    testing::internal::CaptureStderr();
    int status =
        run_app(std::make_unique<HeadlessBackend>(recorder), {},
                recording_steps(log, make_error("cannot create submenu")), {"velto-desktop"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    // Compares the whole of stderr, so an extra line or a second report of the same error fails
    // too.
    EXPECT_EQ(err, "Failed to setup app: cannot create submenu\n");
    EXPECT_EQ(recorder->operations("create_window").size(), 1u);
    // Nothing after the failing step ran.
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"menu (listener started)"});
}

TEST(Startup, AFailingServiceEndsStartUpBeforeAnyWindow) {
    auto recorder = std::make_shared<Recorder>();
    std::vector<kiln::Plugin> plugins(1);
    plugins[0].name = "updater";
    plugins[0].initialize = [](kiln::AppHandle, const nlohmann::json*) -> Result<void> {
        return make_error("invalid pubkey");
    };
    testing::internal::CaptureStderr();
    int status = run_app(std::make_unique<HeadlessBackend>(recorder), std::move(plugins), {},
                         {"velto-desktop"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    // Searches for the message instead of comparing all output, so other text around it is
    // accepted.
    EXPECT_NE(err.find("failed to initialize plugin `updater`: invalid pubkey"), std::string::npos)
        << err;
    EXPECT_TRUE(recorder->operations("create_window").empty());
}

TEST(Startup, ProcessPreparationReopensClosedStreamsAndIgnoresSigpipe) {
    // Closing the standard streams and changing the SIGPIPE action affect the whole process, so
    // this happens in a child. A gtest failure there would not reach the parent; the exit code
    // carries the result.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(0);
        ::close(1);
        ::close(2);
        prepare_process();
        // One bit for each failed check: 1, 2 and 4 for descriptors 0 to 2, then 8, 16 and 32. An
        // exit code of 5 means descriptors 0 and 2 were still closed. The sum stays at 63 or
        // below, within the eight bits an exit status keeps.
        int code = 0;
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) == -1)
                code |= 1 << fd;
        }
        // An open descriptor is not enough; standard output must also accept a write.
        if (::write(1, "x", 1) != 1)
            code |= 8;
        struct sigaction action {};
        ::sigaction(SIGPIPE, nullptr, &action);
        if (action.sa_handler != SIG_IGN)
            code |= 16;
        int pipe_fds[2];
        if (::pipe(pipe_fds) == 0) {
            ::close(pipe_fds[0]);
            // Without SIGPIPE ignored this write would end the process.
            if (::write(pipe_fds[1], "x", 1) != -1 || errno != EPIPE)
                code |= 32;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has meaning only after a normal exit, so death by a signal is ruled out first.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace velto::app
