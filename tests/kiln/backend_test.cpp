// The rules every backend shares, which the base class keeps: the exit status, the end of the loop
// with the last window, and the scripts and message handlers that web views get.

#include "kiln/backend.h"

#include "base/main_thread.h"
#include "kiln/headless/headless_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velto::kiln {
namespace {

// A host that only keeps what the backend tells it.
struct Host final : BackendHost {
    // Labels in the order in which the backend reported them.
    std::vector<std::string> destroyed;
    // Optional. It runs inside window_destroyed, so a test can call back into the backend while
    // the backend is still reporting the window.
    std::function<void(const std::string&)> on_destroyed;

    void drain_main_queue() override {}
    NavigationDecision decide_navigation(const std::string&, const std::string&) override {
        return NavigationDecision::Allow;
    }
    void menu_event(const std::string&) override {}
    ContentResponse serve_content(const ContentRequest&) override { return {}; }
    void window_created(const std::string&) override {}
    // Notes the label before calling out, so the list is already up to date when the callback
    // runs.
    void window_destroyed(const std::string& label) override {
        destroyed.push_back(label);
        if (on_destroyed)
            on_destroyed(label);
    }
    void own_page_shown(const std::string&) override {}
    NewWindowDecision handle_new_window_request(const std::string&, const std::string&) override {
        return NewWindowDecision::Refuse;
    }
    NavigationDecision decide_popup_navigation(const std::string&, const std::string&,
                                               PopupHandover) override {
        return NavigationDecision::Deny;
    }
    void open_in_browser(const std::string&, const std::string&) override {}
    bool is_application_page(const std::string&) override { return false; }
    bool may_ask_permission(const std::string&) override { return false; }
};

// The tests tell windows apart by label alone; the size only fills in the settings.
WindowSettings window(std::string label) {
    WindowSettings settings;
    settings.label = std::move(label);
    settings.width = 400;
    settings.height = 300;
    return settings;
}

// An idle loop keeps waiting, so each test using this must reach a quit, by its own call or
// through the last window.
headless::HeadlessBackend::Options looping() {
    headless::HeadlessBackend::Options options;
    options.exit_when_idle = false;
    return options;
}

struct Fixture {
    // Declared before the backend because members are initialised in order and the backend is
    // constructed from it.
    std::shared_ptr<headless::Recorder> recorder = std::make_shared<headless::Recorder>();
    // The loop runs until it is told to end: an idle loop must not end a test early.
    headless::HeadlessBackend backend{recorder, looping()};
    Host host;

    Fixture() {
        // Comes before init(), so that the thread building the fixture, which also runs the loop,
        // is already known as the main thread when the backend starts.
        mark_main_thread();
        // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(backend.init(host).has_value());
    }

    // Runs the loop with `ready` as its first step; the exit status, or -1 when it failed.
    int run(std::function<void()> ready) {
        auto status = backend.run(std::move(ready));
        // No test asks for -1 as a status, so a failed run cannot pass for an expected one.
        return status ? *status : -1;
    }
};

TEST(BackendRules, TheLoopEndsWithTheFirstStatusGivenAndWithTheLastWindow) {
    // `ready` takes the fixture as a parameter because the table is built before any fixture
    // exists.
    struct Case {
        const char* name;
        std::function<void(Fixture&)> ready;
        int status;
    };
    const Case cases[] = {
        {"the first quit wins over later ones",
         [](Fixture& f) {
             // All three calls come in one step of the loop: 3 is kept, and neither the 0 nor the
             // 7 replaces it.
             f.backend.quit(3);
             f.backend.quit(0);
             f.backend.quit(7);
         },
         3},
        {"closing the last window quits with 0",
         [](Fixture& f) {
             ASSERT_TRUE(f.backend.create_window(window("main"), "kiln://localhost/").has_value());
             ASSERT_TRUE(f.backend.close("main").has_value());
         },
         0},
        {"the user closing the last window quits with 0",
         [](Fixture& f) {
             ASSERT_TRUE(f.backend.create_window(window("main"), "kiln://localhost/").has_value());
             f.backend.user_close("main");
         },
         0},
        {"a status chosen before the last window goes is kept",
         [](Fixture& f) {
             ASSERT_TRUE(f.backend.create_window(window("main"), "kiln://localhost/").has_value());
             // Closing the last window would give 0, but 42 was chosen earlier and the first
             // status holds.
             f.backend.quit(42);
             f.backend.user_close("main");
         },
         42},
        {"the host quitting as it hears of the last window wins over the 0",
         [](Fixture& f) {
             // Shows the order inside the backend: the host hears of the destroyed window before
             // the backend quits by itself, so 9 arrives first and the backend's 0 comes too late.
             f.host.on_destroyed = [&f](const std::string&) { f.backend.quit(9); };
             ASSERT_TRUE(f.backend.create_window(window("main"), "kiln://localhost/").has_value());
             f.backend.user_close("main");
         },
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh backend for every case, since a status once given would decide the following
        // cases too.
        Fixture f;
        EXPECT_EQ(f.run([&] { c.ready(f); }), c.status);
    }
}

TEST(BackendRules, ClosingOneOfTwoWindowsKeepsTheLoopRunning) {
    Fixture f;
    bool second_closed = false;
    const int status = f.run([&] {
        ASSERT_TRUE(f.backend.create_window(window("main"), "kiln://localhost/").has_value());
        ASSERT_TRUE(f.backend.create_window(window("other"), "kiln://localhost/").has_value());
        // Set after both windows exist and before the close, so that it is in place when the
        // backend reports "other".
        f.host.on_destroyed = [&](const std::string& label) {
            if (label != "other")
                return;
            second_closed = true;
            // Still running: a later status is the one the loop ends with.
            f.backend.quit(5);
        };
        f.backend.user_close("other");
    });
    EXPECT_TRUE(second_closed);
    EXPECT_EQ(status, 5);
    // "main" was still open when the loop ended, and it is not in the list: quitting does not
    // report the remaining windows as destroyed.
    EXPECT_EQ(f.host.destroyed, std::vector<std::string>{"other"});
}

TEST(BackendRules, ScriptsAndHandlersAddedBeforeAWindowServeIt) {
    Fixture f;
    // Added before any window exists, one script for a named world and one for the page's own, so
    // the checks below cover order and world together.
    f.backend.add_user_script({"/* first */", ScriptWorld{"isolated"}});
    f.backend.add_user_script({"/* second */", ScriptWorld{}});
    std::vector<std::string> heard;
    f.backend.add_script_message_handler(
        "velto", ScriptWorld{"isolated"},
        [&](const std::string& label, const std::string& message, Responder r) {
            heard.push_back(label + ": " + message);
            r.resolve(nullptr);
        });
    // Both flags start as the opposite of what is expected, so a loop step that never ran would
    // fail the test.
    bool delivered = false;
    bool unknown_delivered = true;
    f.run([&] {
        ASSERT_TRUE(f.backend.create_window(window("main"), "kiln://localhost/").has_value());
        delivered =
            f.backend.post_script_message("velto", "main", "{\"cmd\":1}", [](Responder::Answer) {});
        // The window exists but no handler is called "other", so the false answer is about the
        // handler's name.
        unknown_delivered =
            f.backend.post_script_message("other", "main", "{}", [](Responder::Answer) {});
        // Needed because the loop does not end when idle and the window stays open.
        f.backend.quit(0);
    });
    const auto& scripts = f.backend.user_scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].source, "/* first */");
    EXPECT_EQ(scripts[0].world.name, "isolated");
    EXPECT_EQ(scripts[1].source, "/* second */");
    EXPECT_TRUE(scripts[1].world.is_page());
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(unknown_delivered);
    // The label in front shows that the handler is told which window the message came from, and
    // the text arrives unchanged. There is one entry only, so the message for "other" did not land
    // here.
    EXPECT_EQ(heard, std::vector<std::string>{"main: {\"cmd\":1}"});
    EXPECT_EQ(f.backend.message_handler_names(), std::vector<std::string>{"velto"});
}

} // namespace
} // namespace velto::kiln
