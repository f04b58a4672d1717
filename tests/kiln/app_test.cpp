// The shell's application lifecycle on the headless backend: registration and setup order,
// plugin failures, requests through the handle from other threads, hooks and listeners.

#include "program_settings.h"
#include "kiln/app_core.h"
#include "kiln/builder.h"
#include "kiln/headless/headless_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace velto::kiln {
namespace {

using headless::HeadlessBackend;
using headless::Operation;
using headless::Recorder;

// Owns the recorder and gives a backend to each build; `backend` stays valid while the App does.
struct Fixture {
    // Shared with the backends that make() builds, so the recorded operations stay readable
    // whatever happens to the backend that wrote them.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Null until make() runs. It owns nothing: the builder gets the unique_ptr.
    HeadlessBackend* backend = nullptr;

    // Takes the raw pointer before ownership leaves with the return value. Setup lambdas capture
    // the fixture by reference and read `backend` only when they run, by which time make() has
    // filled it in. A second call would overwrite the pointer, so each App needs its own fixture.
    std::unique_ptr<HeadlessBackend> make(HeadlessBackend::Options options = {}) {
        auto b = std::make_unique<HeadlessBackend>(recorder, std::move(options));
        backend = b.get();
        return b;
    }
};

// For tests whose work arrives from another thread or that must end the loop in a particular way.
// With the default options the loop may end as soon as it has nothing to do, before a worker has
// posted its first request. A test using these options has to end the loop itself, by exit() or by
// closing the last window.
HeadlessBackend::Options until_quit() {
    HeadlessBackend::Options options;
    options.exit_when_idle = false;
    return options;
}

// A plugin without any hooks, for tests where only its place in the list or its page scripts
// matter.
Plugin named(std::string name, std::vector<std::string> page_scripts = {}) {
    Plugin p;
    p.name = std::move(name);
    p.page_scripts = std::move(page_scripts);
    return p;
}

// Writes its initialisation and its exit to `log`. The log is captured by reference and has to
// outlive the App, because the exit hook writes to it late. The name is captured by value, since
// both hooks outlive this call.
Plugin recording_plugin(std::string name, std::vector<std::string>& log) {
    Plugin p;
    p.name = name;
    p.initialize = [&log, name](AppHandle, const nlohmann::json* section) -> Result<void> {
        // `section` is the plugin's part of the settings and null when there is none, so the
        // suffix shows in the log which plugins were given one.
        log.push_back("init " + name + (section ? " (section)" : ""));
        return {};
    };
    p.on_exit = [&log, name](AppHandle) { log.push_back("exit " + name); };
    return p;
}

// Checks the log twice, after build() and after run(), because the two halves of the start belong
// to different calls: the initialisers run during build(), while setup waits for run().
TEST(App, PluginsInitialiseInOrderAndSetupRunsAfterTheWindows) {
    Fixture f;
    std::vector<std::string> log;
    auto app = Builder(f.make())
                   .plugin(recording_plugin("single-instance", log))
                   .plugin(recording_plugin("deep-link", log))
                   .plugin(recording_plugin("updater", log))
                   .setup([&](AppHandle handle) -> Result<void> {
                       // Setup may rely on the main window: it can already be looked up by label,
                       // and its creation has been recorded.
                       EXPECT_TRUE(handle.get_window("main").has_value());
                       EXPECT_EQ(f.recorder->operations("create_window").size(), 1u);
                       log.push_back("setup");
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app) << app.error().message();
    // No "setup" entry yet. The suffixes also show that each plugin gets its own section:
    // `deep-link` and `updater` have one in the program's settings, `single-instance` has none.
    EXPECT_EQ(log, (std::vector<std::string>{"init single-instance", "init deep-link (section)",
                                             "init updater (section)"}));
    // Nothing here asks the application to quit; the headless loop ends because it is idle, and
    // that counts as status 0.
    auto status = app->run();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // The exit hooks run in registration order, the same as the initialisers and not the reverse.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "init single-instance", "init deep-link (section)", "init updater (section)",
                       "setup", "exit single-instance", "exit deep-link", "exit updater"}));
    // Exactly one window, compared by kind, label and start address together.
    auto created = f.recorder->operations("create_window");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], (Operation{"create_window", "main", "kiln://localhost/index.html"}));
}

// The failing plugin stands between two recording ones, so the log shows both what ran before the
// failure and what was skipped after it.
TEST(App, FailingInitialiserEndsTheBuildAndNamesThePlugin) {
    Fixture f;
    std::vector<std::string> log;
    Plugin failing;
    failing.name = "dialog";
    // Returns only the reason. The build puts the plugin's name in front of it, which is why the
    // message below starts with text that this lambda never wrote.
    failing.initialize = [](AppHandle, const nlohmann::json*) -> Result<void> {
        return make_error("no display");
    };
    bool setup_ran = false;
    auto app = Builder(f.make())
                   .plugin(recording_plugin("opener", log))
                   .plugin(std::move(failing))
                   .plugin(recording_plugin("updater", log))
                   .setup([&](AppHandle) -> Result<void> {
                       setup_ran = true;
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message(), "failed to initialize plugin `dialog`: no display");
    // One entry says two things: `updater`, registered after the failure, was never initialised,
    // and `opener`, which was, has had no exit hook called by the time build() returns.
    EXPECT_EQ(log, std::vector<std::string>{"init opener"});
    EXPECT_FALSE(setup_ran);
    EXPECT_TRUE(f.recorder->operations("create_window").empty());
}

// A plugin that uses another's state names it; a list that would leave it without that state
// (missing, or registered after it) fails the build instead of the service doing less.
TEST(App, BuildRefusesPluginsWhoseNeedsComeAfterThemOrNotAtAll) {
    // `needs` names plugins that must be registered, and earlier. `after` only orders: a plugin
    // named there may be missing, but if it is registered it must come first.
    auto with = [](std::string name, std::vector<std::string> needs,
                   std::vector<std::string> after = {}) {
        Plugin p = named(std::move(name));
        p.needs = std::move(needs);
        p.after = std::move(after);
        return p;
    };
    // `plugins` is in registration order, which is what the rows vary.
    struct Row {
        std::string what;
        std::vector<Plugin> plugins;
        std::string refusal; // empty: built
    };
    std::vector<Row> rows;
    rows.push_back({"needed before", {named("opener"), with("velto-nav", {"opener"})}, ""});
    // Both plugins are present and only the order is wrong, so the message says "before it". The
    // next row leaves `opener` out altogether and gets "as well" instead, which tells the reader
    // of the error whether to move a plugin or to add one.
    rows.push_back({"needed after",
                    {with("velto-nav", {"opener"}), named("opener")},
                    "plugin `velto-nav` needs `opener` registered before it"});
    rows.push_back({"needed and missing",
                    {with("velto-nav", {"opener"})},
                    "plugin `velto-nav` needs `opener` registered as well"});
    rows.push_back({"optional and missing", {with("deep-link", {}, {"single-instance"})}, ""});
    rows.push_back({"optional before",
                    {named("single-instance"), with("deep-link", {}, {"single-instance"})},
                    ""});
    // The same pair as in the row before with the order swapped. A missing `single-instance` was
    // accepted two rows up, yet one that is registered too late is refused with the same wording
    // as a hard need.
    rows.push_back({"optional after",
                    {with("deep-link", {}, {"single-instance"}), named("single-instance")},
                    "plugin `deep-link` needs `single-instance` registered before it"});
    // Not const, because the plugins are moved out of the row into the builder; a row can be used
    // only once.
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        Builder builder(f.make());
        for (auto& plugin : row.plugins)
            builder.plugin(std::move(plugin));
        // The App is never run: the order is judged during build(), so its result is all that the
        // rows need.
        auto app = builder.build(program_settings(), app::access_policy());
        if (row.refusal.empty()) {
            EXPECT_TRUE(app) << app.error().message();
        } else {
            ASSERT_FALSE(app);
            EXPECT_EQ(app.error().message(), row.refusal);
        }
    }
}

// Setup runs inside run(), so build() succeeds here and the error comes out of run(), marked with
// the stage at which it happened.
TEST(App, FailingSetupIsReportedAsSetupAfterTheWindowExists) {
    Fixture f;
    std::vector<std::string> log;
    auto app = Builder(f.make())
                   .plugin(recording_plugin("single-instance", log))
                   .setup([](AppHandle) -> Result<void> { return make_error("menu failed"); })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    auto status = app->run();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().stage, RunFailure::Stage::Setup);
    EXPECT_EQ(status.error().error.message(), "menu failed");
    EXPECT_EQ(f.recorder->operations("create_window").size(), 1u);
    // Exit clean-up still runs (the single-instance service removes its socket there).
    EXPECT_EQ(log.back(), "exit single-instance");
}

// The worker issues its requests while the main thread is inside run(). The recorder then shows
// the order in which the main thread carried them out.
TEST(App, RequestsFromAnotherThreadRunOnTheMainThreadInIssueOrder) {
    Fixture f;
    // Lives outside setup because setup returns, and the loop starts serving requests, while the
    // worker is still going.
    std::thread worker;
    std::atomic<bool> off_main_thread_ran_on_main{false};
    // Starts as an error, so a worker that never gets to the read fails the test with "not read".
    // The worker writes it and this thread reads it only after join(), which is why it needs no
    // lock.
    Result<std::string> url_seen = make_error("not read");
    const auto main_id = std::this_thread::get_id();
    auto app = Builder(f.make(until_quit()))
                   .setup([&](AppHandle handle) -> Result<void> {
                       // The handle is copied because the parameter of setup is gone once setup
                       // returns. Everything else is captured by reference and belongs to the
                       // test, which joins the worker before those locals end.
                       worker = std::thread([&, handle] {
                           auto window = handle.get_window("main");
                           ASSERT_TRUE(window);
                           window->navigate("https://example.test/a");
                           window->eval("1 + 1");
                           window->show();
                           window->unminimize();
                           window->set_focus();
                           // Waits for the main thread, after everything issued before it.
                           url_seen = window->url();
                           // Queued after the window requests and before exit(), so it runs while
                           // the loop is still serving. The thread id it sees has to be the one
                           // that called run().
                           handle.run_on_main([&] {
                               off_main_thread_ran_on_main = std::this_thread::get_id() == main_id;
                           });
                           // Issued last on purpose. The queue keeps the order, so everything
                           // above has been carried out by the time the loop is told to end.
                           handle.exit(0);
                       });
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    auto status = app->run();
    // Joined after run() and not before: url() blocks the worker until the main thread answers, so
    // waiting for the worker first would stop both. It also precedes the assertions, because a
    // failing ASSERT returns, and destroying a std::thread that is still joinable terminates the
    // program.
    worker.join();
    ASSERT_TRUE(status);
    ASSERT_TRUE(url_seen) << url_seen.error().message();
    EXPECT_EQ(*url_seen, "https://example.test/a");
    EXPECT_TRUE(off_main_thread_ran_on_main);
    std::vector<std::string> kinds;
    for (const auto& op : f.recorder->operations())
        kinds.push_back(op.kind);
    // Reading the address is recorded like any other operation and exit() shows up as "quit",
    // while the function given to run_on_main leaves no record.
    EXPECT_EQ(kinds, (std::vector<std::string>{"create_window", "navigate", "eval", "show",
                                               "unminimize", "set_focus", "url", "quit"}));
}

TEST(App, HistoryStepsAreWindowRequestsOfTheirOwn) {
    Fixture f;
    std::thread worker;
    // Both start as success, so the checks for failure further down also prove that setup assigned
    // them.
    Result<void> missing_back, missing_forward;
    auto app = Builder(f.make(until_quit()))
                   .setup([&](AppHandle handle) -> Result<void> {
                       // Asked of the backend directly, on the main thread, because the test wants
                       // the returned error; the worker below ignores the results of its own
                       // steps.
                       missing_back = f.backend->go_back("nope");
                       missing_forward = f.backend->go_forward("nope");
                       worker = std::thread([handle] {
                           auto window = handle.get_window("main");
                           ASSERT_TRUE(window);
                           window->go_back();
                           window->go_forward();
                           window->go_back();
                           handle.exit(0);
                       });
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->run());
    worker.join();
    ASSERT_FALSE(missing_back);
    EXPECT_EQ(missing_back.error().message(), "window not found: nope");
    ASSERT_FALSE(missing_forward);
    EXPECT_EQ(missing_forward.error().message(), "window not found: nope");
    // On the main thread, in issue order, and never as a script for the page.
    std::vector<Operation> steps;
    // Looks at every recorded operation, not just the steps, since an "eval" anywhere would mean
    // that history was driven through the page.
    for (const auto& op : f.recorder->operations()) {
        EXPECT_NE(op.kind, "eval");
        if (op.kind == "go_back" || op.kind == "go_forward")
            steps.push_back(op);
    }
    // The list holds only steps of "main", so the two refused requests for "nope" left no record.
    EXPECT_EQ(steps, (std::vector<Operation>{{"go_back", "main", ""},
                                             {"go_forward", "main", ""},
                                             {"go_back", "main", ""}}));
}

// Follows one window and one handle through three states: inside setup, after the loop has ended
// with the App still there, and after the App is destroyed.
TEST(App, WaitingRequestsAnswerOnTheMainThreadAndErrAfterTheLoop) {
    Fixture f;
    // Declared outside the block, like the handle, so that both outlive the App and can be used
    // once it is gone.
    std::optional<Window> kept;
    Result<std::string> on_main = make_error("not read");
    AppHandle handle;
    {
        auto app = Builder(f.make())
                       .setup([&](AppHandle h) -> Result<void> {
                           kept = h.get_window("main");
                           // On the main thread a waiting request answers at once.
                           on_main = kept->url();
                           return {};
                       })
                       .build(program_settings(), app::access_policy());
        ASSERT_TRUE(app);
        handle = app->handle();
        ASSERT_TRUE(app->run());
        ASSERT_TRUE(on_main);
        EXPECT_EQ(*on_main, "kiln://localhost/index.html");

        // The loop has ended: from another thread the request must not hang.
        Result<std::string> after = make_error("not read");
        // Joined at once, so this thread sits in join() and serves no queue. A request that was
        // queued instead of refused would never be answered, and the test would hang here.
        std::thread([&] { after = kept->url(); }).join();
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().message(), "the event loop has ended");
    }
    // The application is gone: every request is a no-op.
    EXPECT_FALSE(handle.alive());
    EXPECT_FALSE(handle.get_window("main"));
    // Now asked from the main thread, where the same call answered during setup. It gives an error
    // instead of reaching for a backend that no longer exists.
    EXPECT_FALSE(kept->url());
    // Nothing to compare: the call passes by returning.
    kept->show();
    // False means that the function was not accepted, and the FAIL inside it would report it if it
    // ran all the same.
    EXPECT_FALSE(handle.run_on_main([] { FAIL() << "ran after the application was gone"; }));
}

TEST(App, NavigationStopsAtTheFirstHookThatDenies) {
    Fixture f;
    std::vector<std::string> asked;
    // Builds a plugin that denies any address containing `deny_host` and notes each question it
    // gets. The strings are captured by value because the hook outlives this call; `asked` is
    // shared by all hooks, so it shows their order across plugins.
    auto hook = [&](std::string name, std::string deny_host) {
        Plugin p;
        p.name = name;
        p.on_navigation = [&asked, name, deny_host](AppHandle, const std::string& label,
                                                    const std::string& url) {
            asked.push_back(name + " " + label + " " + url);
            return url.find(deny_host) != std::string::npos ? NavigationDecision::Deny
                                                            : NavigationDecision::Allow;
        };
        return p;
    };
    std::vector<NavigationDecision> decisions;
    // `no-hook` sits between the two deciding plugins to show that a plugin without a navigation
    // hook is passed over and does not end the asking.
    auto app =
        Builder(f.make())
            .plugin(hook("first", "first.test"))
            .plugin(named("no-hook"))
            .plugin(hook("second", "second.test"))
            .setup([&](AppHandle) -> Result<void> {
                decisions.push_back(f.backend->request_navigation("main", "https://ok.test/"));
                decisions.push_back(f.backend->request_navigation("main", "https://first.test/"));
                decisions.push_back(f.backend->request_navigation("main", "https://second.test/"));
                return {};
            })
            .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->run());
    EXPECT_EQ(decisions, (std::vector{NavigationDecision::Allow, NavigationDecision::Deny,
                                      NavigationDecision::Deny}));
    // Five questions for three requests: ok.test goes past both hooks, first.test stops at the
    // first, and second.test is allowed by the first and denied by the second.
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "first main https://ok.test/", "second main https://ok.test/",
                         "first main https://first.test/", "first main https://second.test/",
                         "second main https://second.test/"}));
}

// A pop-up shows only what a new window could have been opened with, whichever frame navigates.
// Like window.open: the new-window rule first (it hands refused URLs elsewhere), then the
// navigation hooks. In place (a frame or script without the user): the navigation hooks alone
// hand anything over, and only the application's pages and empty documents are shown.
TEST(App, PopupNavigationShowsOnlyWhatANewWindowCouldOpen) {
    Fixture f;
    // Built from the program's own settings, so the rows follow if the origin changes.
    const std::string app_page = program_settings().own_origins.front() + "/share";
    const std::string denied = program_settings().own_origins.front() + "/denied";
    std::vector<std::string> asked;
    Plugin p;
    p.name = "rules";
    // The slash after the origin matters: without it, a longer host name that merely begins with
    // the same text would match as well.
    p.on_new_window = [&asked](AppHandle, const std::string& label, const std::string& url) {
        asked.push_back("new-window " + label);
        return url.starts_with(program_settings().own_origins.front() + "/") || url == "about:blank"
                   ? NewWindowDecision::ChildWindow
                   : NewWindowDecision::Refuse;
    };
    // Matches "denied" anywhere in the address, so it covers both the application's own /denied
    // page and the foreign signin.denied.test.
    p.on_navigation = [&asked](AppHandle, const std::string& label, const std::string& url) {
        asked.push_back("navigation " + label);
        return url.find("denied") != std::string::npos ? NavigationDecision::Deny
                                                       : NavigationDecision::Allow;
    };
    using enum PopupHandover;
    struct Row {
        std::string url;
        PopupHandover handover;
        NavigationDecision expected;
        std::vector<std::string> asked;
    };
    // Each row lists the hooks expected to be asked, as the decision alone does not show who made
    // it. For elsewhere.test/ad in place, the navigation hook answers Allow, since the address has
    // no "denied" in it, and the result is still Deny: that refusal comes from the rule about
    // which pages a pop-up shows. about:srcdoc is allowed in place although the new-window hook
    // above would refuse it, because that hook is not asked.
    const std::vector<Row> rows = {
        {app_page,
         LikeWindowOpen,
         NavigationDecision::Allow,
         {"new-window popup-1", "navigation popup-1"}},
        {"about:blank",
         LikeWindowOpen,
         NavigationDecision::Allow,
         {"new-window popup-1", "navigation popup-1"}},
        // Another site: what window.open of it would do, and the pop-up never shows it.
        {"https://elsewhere.test/phish",
         LikeWindowOpen,
         NavigationDecision::Deny,
         {"new-window popup-1"}},
        {denied,
         LikeWindowOpen,
         NavigationDecision::Deny,
         {"new-window popup-1", "navigation popup-1"}},
        {app_page, InPlace, NavigationDecision::Allow, {"navigation popup-1"}},
        {"about:srcdoc", InPlace, NavigationDecision::Allow, {"navigation popup-1"}},
        // Not shown, and not handed to the new-window rule, which would open the browser.
        {"https://elsewhere.test/ad", InPlace, NavigationDecision::Deny, {"navigation popup-1"}},
        {"https://signin.denied.test/", InPlace, NavigationDecision::Deny, {"navigation popup-1"}},
    };
    std::vector<NavigationDecision> decisions;
    std::vector<std::vector<std::string>> asked_per_row;
    auto app = Builder(f.make())
                   .plugin(std::move(p))
                   .setup([&](AppHandle) -> Result<void> {
                       for (const auto& row : rows) {
                           // Emptied for each row and copied after the request, so that every row
                           // is compared with its own questions only.
                           asked.clear();
                           decisions.push_back(f.backend->request_popup_navigation(
                               "popup-1", row.url, row.handover));
                           asked_per_row.push_back(asked);
                       }
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->run());
    // An ASSERT, because the loop below indexes `decisions` by row; it also catches a setup that
    // never ran.
    ASSERT_EQ(decisions.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].url + (rows[i].handover == InPlace ? " in place" : ""));
        EXPECT_EQ(decisions[i], rows[i].expected);
        EXPECT_EQ(asked_per_row[i], rows[i].asked);
    }
}

// The new-window hooks only decide, in plugin order; the first answer other than ChildWindow ends
// the asking, and on OpenOutside the plugin that gave it, and only that one, hands the URL over.
TEST(App, NewWindowRulesDecideAndTheAnsweringPluginHandsOver) {
    Fixture f;
    std::vector<std::string> log;
    Plugin first;
    first.name = "first";
    // The end of the address picks the behaviour and is tested before the host, so /throw and
    // /refuse take effect on any site.
    first.on_new_window = [&log](AppHandle, const std::string&, const std::string& url) {
        log.push_back("first asked");
        if (url.ends_with("/throw"))
            throw std::runtime_error("no rule");
        if (url.ends_with("/refuse"))
            return NewWindowDecision::Refuse;
        return url.starts_with("https://out.test/") ? NewWindowDecision::OpenOutside
                                                    : NewWindowDecision::ChildWindow;
    };
    // Logs before it throws, so the row for /fails still shows the attempt. The decision stays
    // OpenOutside there: failing to open the browser does not change the answer.
    first.open_outside = [&log](AppHandle, const std::string&, const std::string& url) {
        log.push_back("first opens " + url);
        if (url.ends_with("/fails"))
            throw std::runtime_error("no browser");
    };
    // Sends a URL outside but has nothing to open it with.
    Plugin second;
    second.name = "second";
    // Reached only when the first plugin answered ChildWindow. For elsewhere.test it says
    // OpenOutside without having an `open_outside`, and the expected log shows that the first
    // plugin, which has one, is not used in its place.
    second.on_new_window = [&log](AppHandle, const std::string&, const std::string& url) {
        log.push_back("second asked");
        return url == "https://elsewhere.test/" ? NewWindowDecision::OpenOutside
                                                : NewWindowDecision::ChildWindow;
    };
    struct Row {
        std::string url;
        NewWindowDecision expected;
        std::vector<std::string> log;
    };
    // The /throw row expects Refuse: an exception in a rule counts as a refusal, and the second
    // plugin is not asked afterwards.
    const std::vector<Row> rows = {
        {"https://own.test/share", NewWindowDecision::ChildWindow, {"first asked", "second asked"}},
        {"https://out.test/a",
         NewWindowDecision::OpenOutside,
         {"first asked", "first opens https://out.test/a"}},
        {"https://out.test/fails",
         NewWindowDecision::OpenOutside,
         {"first asked", "first opens https://out.test/fails"}},
        {"https://own.test/refuse", NewWindowDecision::Refuse, {"first asked"}},
        {"https://own.test/throw", NewWindowDecision::Refuse, {"first asked"}},
        {"https://elsewhere.test/",
         NewWindowDecision::OpenOutside,
         {"first asked", "second asked"}},
    };
    std::vector<NewWindowDecision> decisions;
    std::vector<std::vector<std::string>> log_per_row;
    // From here until the text is fetched, stderr is held back. No assertion may return in
    // between, or the capture would stay on for later tests; that is why the outcome is first kept
    // in `ran`.
    testing::internal::CaptureStderr();
    auto app = Builder(f.make())
                   .plugin(std::move(first))
                   .plugin(std::move(second))
                   .setup([&](AppHandle) -> Result<void> {
                       for (const auto& row : rows) {
                           log.clear();
                           decisions.push_back(f.backend->request_new_window("main", row.url));
                           log_per_row.push_back(log);
                       }
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    // Joins both failures in one flag, and run() is not called when the build failed.
    const bool ran = app && app->run();
    // Pushes out what is still buffered, so that the captured text is complete.
    std::fflush(stderr);
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran) << written;
    ASSERT_EQ(decisions.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].url);
        EXPECT_EQ(decisions[i], rows[i].expected);
        EXPECT_EQ(log_per_row[i], rows[i].log);
    }
    EXPECT_NE(written.find("plugin `second` sent a new window outside but cannot open it there"),
              std::string::npos)
        << written;
}

// The user's own "Open in Browser" asks no new-window rule: the first plugin that can open
// outside does, and only that one; without any, nothing opens and the log says so.
TEST(App, OpenInBrowserGoesToTheFirstPluginThatOpensOutside) {
    for (const bool any_opener : {true, false}) {
        SCOPED_TRACE(any_opener ? "with openers" : "without");
        Fixture f;
        std::vector<std::string> log;
        Plugin rules; // decides new windows, opens nothing
        rules.name = "rules";
        // Refuses everything and logs the question, so any use of the rule for "Open in Browser"
        // shows up as an extra entry.
        rules.on_new_window = [&log](AppHandle, const std::string&, const std::string&) {
            log.push_back("rules asked");
            return NewWindowDecision::Refuse;
        };
        Builder builder(f.make());
        builder.plugin(std::move(rules));
        if (any_opener) {
            // Two openers, because a single one could not show that the second is left alone.
            for (const char* name : {"first", "second"}) {
                Plugin opener;
                opener.name = name;
                opener.open_outside = [&log, name](AppHandle, const std::string&, const std::string& url) {
                    log.push_back(std::string(name) + " opens " + url);
                };
                builder.plugin(std::move(opener));
            }
        }
        testing::internal::CaptureStderr();
        builder.setup([&](AppHandle) -> Result<void> {
            f.backend->request_open_in_browser("main", "https://own.test/post/1");
            return {};
        });
        auto app = builder.build(program_settings(), app::access_policy());
        const bool ran = app && app->run();
        std::fflush(stderr);
        const std::string written = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ran) << written;
        EXPECT_EQ(log, any_opener ? std::vector<std::string>{"first opens https://own.test/post/1"}
                                  : std::vector<std::string>{});
        // Compares two truths: the message has to be there without openers and has to be absent
        // with them.
        EXPECT_EQ(written.find("no plugin opens pages in the default browser") != std::string::npos,
                  !any_opener)
            << written;
    }
}

TEST(App, MenuEventsEventsAndStateReachTheirListeners) {
    Fixture f;
    std::vector<std::string> menu_ids;
    std::vector<std::string> events;
    // Local to the test. State is looked up by its type, so no key is involved in manage() or
    // state().
    struct Counter {
        int value = 41;
    };
    // Keeps the state beyond setup; the value 41 proves that setup reached the object that the
    // plugin's initialiser handed over.
    std::shared_ptr<Counter> reached;
    Plugin stateful;
    stateful.name = "stateful";
    stateful.initialize = [](AppHandle h, const nlohmann::json*) -> Result<void> {
        h.manage(std::make_shared<Counter>());
        return {};
    };
    auto app =
        Builder(f.make())
            .plugin(std::move(stateful))
            .setup([&](AppHandle h) -> Result<void> {
                h.on_menu_event([&](AppHandle, const std::string& id) { menu_ids.push_back(id); });
                h.listen("deep-link://new-url", [&](AppHandle, const nlohmann::json& p) {
                    events.push_back("native " + p.dump());
                });
                // The sink gets every emitted event together with its name, whereas the listener
                // above is registered for one name and gets only the payload.
                h.set_event_sink([&](const std::string& name, const nlohmann::json& p) {
                    events.push_back("page " + name + " " + p.dump());
                });
                f.backend->click_menu("nav-back");
                f.backend->click_menu("other");
                h.emit("deep-link://new-url", nlohmann::json::array({"velto://x"}));
                reached = h.state<Counter>();
                return {};
            })
            .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->run());
    EXPECT_EQ(menu_ids, (std::vector<std::string>{"nav-back", "other"}));
    // One emit gives two entries, the native listener's before the page's.
    EXPECT_EQ(events, (std::vector<std::string>{"native [\"velto://x\"]",
                                                "page deep-link://new-url [\"velto://x\"]"}));
    ASSERT_TRUE(reached);
    EXPECT_EQ(reached->value, 41);
}

TEST(App, PageScriptsFollowTheBridgeInRegistrationOrder) {
    Fixture f;
    auto app = Builder(f.make())
                   .plugin(named("a", {"a1", "a2"}))
                   .plugin(named("b", {"b1"}))
                   .bridge([](AppCore& core) -> Result<void> {
                       // The empty second member is the default script world, which is the page's
                       // own.
                       core.backend().add_user_script({"core interface", {}});
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    // The App is not run: the scripts are already with the backend when build() returns. The
    // bridge's script comes first although bridge() was called after both plugins, so the order of
    // the builder calls does not decide this.
    std::vector<std::string> sources;
    for (const auto& s : f.backend->user_scripts())
        sources.push_back(s.source);
    EXPECT_EQ(sources, (std::vector<std::string>{"core interface", "a1", "a2", "b1"}));
}

TEST(App, ClosingTheLastWindowEndsTheLoopWithStatusZero) {
    Fixture f;
    auto app = Builder(f.make(until_quit()))
                   .setup([&](AppHandle h) -> Result<void> {
                       // The loop does not end by itself with these options, so run() can return
                       // only because the window was closed.
                       h.run_on_main([&] { f.backend->user_close("main"); });
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    auto status = app->run();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    // The App still exists at this point; the lookup fails because the closed window has been
    // forgotten.
    EXPECT_FALSE(app->handle().get_window("main"));
}

// A worker that posts while the main thread ends the application must find either an open queue
// and a live backend, or a closed queue: never a backend being destroyed under it. (Under the
// asan preset a wake-up sent after the check but outside the lock shows as a use after free.)
TEST(App, PostingWhileTheApplicationIsDestroyedNeverReachesAGoneBackend) {
    // The overlap between posting and destruction depends on timing, so one round proves little
    // and the test repeats it.
    for (int round = 0; round < 50; ++round) {
        Fixture f;
        auto built = Builder(f.make()).build(program_settings(), app::access_policy());
        ASSERT_TRUE(built);
        // An optional lets the test destroy the App at a chosen moment instead of at the end of
        // the scope.
        std::optional<App> app(std::move(*built));
        AppHandle handle = app->handle();
        std::atomic<bool> started{false};
        std::thread worker([handle, &started] {
            started = true;
            // Ends only when run_on_main returns false, which means the queue has been closed. The
            // posted functions do nothing; the posting itself is what is tested.
            while (handle.run_on_main([] {})) {
            }
        });
        // Waits until the worker is running; otherwise the App could be gone before the first
        // post, and nothing would overlap.
        while (!started) {
        }
        app.reset(); // closes the queue and destroys the backend on this (main) thread
        // Has to follow reset(): until the queue closes, the worker keeps posting and join() would
        // not return.
        worker.join();
    }
}

// A restart after an update runs the program with this launch's arguments, except the URLs of the
// deep-link scheme: those were delivered once, and a sign-in callback must not arrive twice.
TEST(App, RestartLeavesOutTheDeepLinksThatWereDelivered) {
    Fixture f;
    // Taken from the bridge callback and owned by the App, so it may be used only while `app`
    // lives.
    AppCore* core = nullptr;
    auto app = Builder(f.make())
                   .arguments({"/old/path/velto-desktop", "velto://auth/callback?code=once",
                               "--verbose", "VELTO:posts/42", " velto://x ", "https://a.test/",
                               "velto", "veltox://y", ""})
                   .bridge([&](AppCore& c) -> Result<void> {
                       core = &c;
                       return {};
                   })
                   .build(program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->restart_arguments(),
              (std::vector<std::string>{"--verbose", "https://a.test/", "velto", "veltox://y", ""}));
}

} // namespace
} // namespace velto::kiln
