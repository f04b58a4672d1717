// The URL opener: its scope check, its commands and the program's hand-over from the navigation
// policy, on the headless shell with a recording desktop.

#include "../kiln/program_settings.h"
#include "base/log.h"
#include "config/config.h"
#include "kiln/builder.h"
#include "kiln/headless/headless_backend.h"
#include "kiln/plugins/opener/opener.h"
#include "kiln/plugins/opener/opener_scope.h"
#include "kiln/plugins/opener/opener_script.h"
#include "app/velto_nav_plugin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace velto::kiln::opener {
namespace {

// Runs each text through the check with the program's own scope. What comes back is the parsed and
// serialised URL, which is the form that gets opened; a refused input gives an error instead.
TEST(OpenerScope, ChecksTheSerialisedUrl) {
    struct Row {
        std::string input;
        std::string opened; // empty: refused
    };
    // The row with a zero byte passes its length, 20 characters of URL plus the zero and the x,
    // because a string built from the bare literal would stop at the zero.
    const Row rows[] = {
        {"https://example.com/a?b=c#d", "https://example.com/a?b=c#d"},
        {"HTTPS://EXAMPLE.COM", "https://example.com/"},
        {"Https://Example.com/Path", "https://example.com/Path"},
        {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
        {"https:example.com", "https://example.com/"},
        {"http:\\\\example.com\\a", "http://example.com/a"},
        {"mailto:someone@example.com?subject=Hi%20there",
         "mailto:someone@example.com?subject=Hi%20there"},
        {"MAILTO:someone@example.com", "mailto:someone@example.com"},
        {"tel:+15551234567", "tel:+15551234567"},
        // Blanks and C0 controls at either end are stripped, tabs and newlines inside removed;
        // what is opened is the clean serialisation, never the text as given.
        {"  https://example.com", "https://example.com/"},
        {"\x01\x1f https://example.com/ \x1f", "https://example.com/"},
        {"https://example.com/\x7f", "https://example.com/%7F"},
        {"\thttps://exa\tmple.com/\n", "https://example.com/"},
        {"https://example.com/a b", "https://example.com/a%20b"},
        {std::string("https://example.com/\0x", 22), "https://example.com/%00x"},
        // Other schemes.
        {"file:///etc/passwd", ""},
        {"  file:///etc/passwd", ""},
        {"FILE:///etc/passwd", ""},
        {"velto://auth/callback?code=1", ""},
        {"velto:auth/callback", ""},
        {"javascript:alert(1)", ""},
        {"JavaScript:alert(1)", ""},
        {" javascript:https://example.com", ""},
        {"data:text/html,<script>alert(1)</script>", ""},
        {"blob:https://example.com/0b7c7d52", ""},
        {"about:blank", ""},
        {"ftp://example.com/", ""},
        {"httpss://example.com/", ""},
        {"smb://example.com/share", ""},
        // Not URLs at all.
        {"", ""},
        {"example.com", ""},
        {"https://", ""},
        {"https://exa mple.com/", ""},
        {"//example.com/", ""},
    };
    for (const auto& row : rows) {
        // PrintToString escapes control characters, so a failing row can still be told apart in
        // the output.
        SCOPED_TRACE(testing::PrintToString(row.input));
        const auto checked = check_open_url(kiln::program_policy().scope("opener"), row.input);
        if (row.opened.empty()) {
            // The streamed value is evaluated only when the assertion fails, which is when there
            // is a value to read.
            ASSERT_FALSE(checked) << *checked;
            // The message quotes the input as it was given, leading blanks and capitals included,
            // not its serialised form.
            EXPECT_EQ(checked.error().message(), "Not allowed to open url " + row.input);
        } else {
            ASSERT_TRUE(checked) << checked.error().message();
            EXPECT_EQ(*checked, row.opened);
        }
    }
}

// A desktop that records what it is asked, answering launches with `launch_result`.
struct RecordingDesktop {
    // Guards the two lists, so the opener may call from another thread.
    std::mutex mutex;
    std::vector<std::string> launched;
    std::vector<std::string> shown;
    // The outcome handed to the callback of a launch; a test that leaves it alone gets success.
    Result<void> launch_result;
    Result<void> show_result;
    // Makes a launch throw instead of answering, after the URL has been recorded.
    bool throw_on_launch = false;

    // The two functions keep a pointer to this object, so it must outlive each plugin built from
    // them. The tests declare it before the application for that reason.
    SystemOpener system() {
        return SystemOpener{
            [this](const std::string& uri, Done done) {
                {
                    // Held only while recording. The callback and the exception below run
                    // unlocked, so a callback that reaches the desktop again does not block on
                    // this mutex.
                    std::lock_guard lock(mutex);
                    launched.push_back(uri);
                }
                if (throw_on_launch)
                    throw std::runtime_error("launcher exploded");
                // The callback may be absent, and it is called before the launch function returns,
                // so a result is known at once.
                if (done)
                    done(launch_result);
            },
            [this](const std::string& path, Done done) {
                {
                    std::lock_guard lock(mutex);
                    shown.push_back(path);
                }
                if (done)
                    done(show_result);
            },
        };
    }
};

// What a command answered. The flag answered tells a command that never answered from one that
// failed with an empty message.
struct Answer {
    bool answered = false;
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

// Turns either kind of answer into plain fields: a JSON value counts as success, anything else is
// read as a rejection. The answer is held by reference, so it must live until the command can no
// longer respond.
Responder responder_into(Answer& answer) {
    return Responder([&answer](Responder::Answer a) {
        answer.answered = true;
        if (auto* value = std::get_if<nlohmann::json>(&a)) {
            answer.ok = true;
            answer.value = *value;
        } else {
            answer.error = std::get<Responder::Rejection>(a).message;
        }
    });
}

// Runs `body` as the setup step of a headless application with the opener (on `desktop`) and
// the velto-nav plugin registered, in the program's order.
template<typename Body>
void with_app(RecordingDesktop& desktop, Body body,
              std::shared_ptr<headless::Recorder> recorder = nullptr) {
    // A caller that wants to read the recorded operations passes its own recorder; the others get
    // one that nobody reads.
    if (!recorder)
        recorder = std::make_shared<headless::Recorder>();
    auto backend = std::make_unique<headless::HeadlessBackend>(recorder);
    // Taken before the backend is moved into the builder. Moving the owning pointer leaves the
    // object where it is, so this stays valid while the application runs and lets the body play
    // the part of the web view.
    auto* raw_backend = backend.get();
    Builder builder(std::move(backend));
    builder.plugin(plugin(desktop.system()));
    builder.plugin(app::velto_nav_plugin());
    builder.setup([&](AppHandle handle) -> Result<void> {
        // Runs during setup, when both plugins are registered, so navigations requested here pass
        // through the real hook.
        body(handle, *raw_backend);
        return {};
    });
    auto built = builder.build(kiln::program_settings(), app::access_policy());
    // Leaves this function only: the calling test goes on after a failed build, which is why
    // callers check their own results as well.
    ASSERT_TRUE(built) << built.error().message();
    auto status = built->run();
    ASSERT_TRUE(status);
}

TEST(Opener, PluginShape) {
    RecordingDesktop desktop;
    const Plugin p = plugin(desktop.system());
    EXPECT_EQ(p.name, "opener");
    std::vector<std::string> names;
    for (const auto& [name, handler] : p.commands)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"open_url", "reveal_item_in_dir"}));
    ASSERT_EQ(p.page_scripts.size(), 1u);
    EXPECT_EQ(p.page_scripts[0], page_script());
    // The opener has no say in navigations. The decision belongs to the other plugin, which in
    // turn brings no commands and no scripts.
    EXPECT_FALSE(p.on_navigation);

    const Plugin nav = app::velto_nav_plugin();
    EXPECT_EQ(nav.name, "velto-nav");
    EXPECT_TRUE(nav.on_navigation);
    EXPECT_TRUE(nav.commands.empty());
    EXPECT_TRUE(nav.page_scripts.empty());
    EXPECT_FALSE(nav.initialize);
    EXPECT_FALSE(nav.on_exit);
}

TEST(Opener, OpenUrlCommand) {
    struct Row {
        nlohmann::json args;
        std::string error;    // empty: resolved with null
        std::string launched; // what reached the desktop, if anything
    };
    // A list of key and value pairs becomes a JSON object, so the bare array row needs json::array
    // to stay one. A null "with" counts as not given, while a real one is refused even though its
    // URL is fine.
    const std::vector<Row> rows = {
        {{{"url", "https://example.com/x"}}, "", "https://example.com/x"},
        {{{"url", " HTTPS://Example.com"}}, "", "https://example.com/"},
        {{{"url", "mailto:a@example.com"}}, "", "mailto:a@example.com"},
        {{{"url", "https://example.com/"}, {"with", nullptr}}, "", "https://example.com/"},
        {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd", ""},
        {{{"url", "velto://auth/callback"}}, "Not allowed to open url velto://auth/callback", ""},
        {{{"url", "https://example.com/"}, {"with", "/usr/bin/xterm"}},
         "Opening a URL with a chosen application is not supported",
         ""},
        {{{"url", 42}}, "invalid args `url` for command `open_url`: expected a string", ""},
        {nlohmann::json::object(),
         "invalid args `url` for command `open_url`: missing required key url",
         ""},
        {nlohmann::json::array({"https://example.com/"}),
         "invalid args `url` for command `open_url`: missing required key url",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.dump());
        RecordingDesktop desktop;
        Answer answer;
        with_app(desktop, [&](AppHandle handle, headless::HeadlessBackend&) {
            // A second plugin on the same recording desktop. Its handler is called directly, so
            // the row tests the command itself and not how the shell finds it.
            const Plugin p = plugin(desktop.system());
            Invocation call{handle,
                            "plugin:opener|open_url",
                            "main",
                            "main",
                            config::Config::get().web_app_origin + "/",
                            config::Config::get().web_app_origin,
                            "document"};
            p.commands.at("open_url")(call, row.args, responder_into(answer));
        });
        // Read once the application has finished, so it does not matter whether the answer came
        // during the call or later in the run.
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.ok, row.error.empty()) << answer.error;
        EXPECT_EQ(answer.error, row.error);
        if (answer.ok) {
            EXPECT_TRUE(answer.value.is_null());
        }
        // A refused call must leave the desktop untouched; an accepted one reaches it exactly
        // once, in serialised form.
        EXPECT_EQ(desktop.launched, row.launched.empty() ? std::vector<std::string>{}
                                                         : std::vector<std::string>{row.launched});
    }
}

// The launch is not awaited: a launch that fails (no browser installed) still answers success,
// since the URL was handed over (the user hears of it in the window, below).
TEST(Opener, LaunchFailureIsNotReportedToThePage) {
    RecordingDesktop desktop;
    desktop.launch_result = make_error(ErrorKind::Unsupported, "Operation not supported");
    Answer answer;
    with_app(desktop, [&](AppHandle handle, headless::HeadlessBackend&) {
        Invocation call{handle, "plugin:opener|open_url", "main", "main", "", "", ""};
        // The plugin is a temporary that lasts to the end of the statement, which covers the call
        // because this desktop answers at once.
        plugin(desktop.system())
            .commands.at("open_url")(call, {{"url", "https://example.com/"}},
                                     responder_into(answer));
    });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(desktop.launched, std::vector<std::string>{"https://example.com/"});
}

// A launch the desktop could not carry out is told to the user in the window that asked, by a
// short notice naming the host (never the path or query); while one is shown, a page that keeps
// trying shows nothing more.
TEST(Opener, AFailedLaunchIsToldInTheWindowOneNoticeAtATime) {
    // The three ways a URL can reach the opener: a navigation of the window, a request for a new
    // window, and a page calling the command.
    enum class Via { Navigation, NewWindow, Page };
    struct Row {
        const char* name;
        std::vector<std::string> urls;
        Via via;
        bool launch_fails;
        // The complete list expected, so an extra notice fails the row as surely as a missing one.
        std::vector<headless::Operation> notices;
    };
    // The query carries the word secret so that a notice or a warning quoting more than the host
    // would show it.
    const std::string sign_in = "https://accounts.google.com/o/oauth2/auth?code=secret";
    const std::vector<Row> rows = {
        {"sign-in hand-over, no browser",
         {sign_in},
         Via::Navigation,
         true,
         {{"notice", "main", "No web browser could be started to open accounts.google.com."}}},
        {"share link in a new window, no browser",
         {"https://www.linkedin.com/share?u=secret"},
         Via::NewWindow,
         true,
         {{"notice", "main", "No web browser could be started to open www.linkedin.com."}}},
        {"page call, no browser",
         {"https://example.com/a?token=secret"},
         Via::Page,
         true,
         {{"notice", "main", "No web browser could be started to open example.com."}}},
        {"page call, no mail program",
         {"mailto:someone@example.com"},
         Via::Page,
         true,
         {{"notice", "main", "No mail program could be started to write to this address."}}},
        {"a page that keeps trying",
         std::vector<std::string>(20, "https://example.com/x"),
         Via::Page,
         true,
         {{"notice", "main", "No web browser could be started to open example.com."}}},
        {"opened", {sign_in}, Via::Navigation, false, {}},
        {"refused: the page is told", {"file:///secret"}, Via::Page, true, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDesktop desktop;
        if (row.launch_fails)
            desktop.launch_result = make_error(ErrorKind::Unsupported, "Operation not supported");
        // Made here and not in with_app, because the notices are read after the application has
        // ended.
        auto recorder = std::make_shared<headless::Recorder>();
        // A failed launch also writes a warning. It is captured to keep the test output readable
        // and then dropped; the next test checks its text.
        testing::internal::CaptureStderr();
        with_app(
            desktop,
            [&](AppHandle handle, headless::HeadlessBackend& backend) {
                // All URLs are requested within one run. In the row with twenty of them the first
                // failure puts up the notice, and the other nineteen must add nothing while it is
                // shown.
                for (const auto& url : row.urls) {
                    switch (row.via) {
                    case Via::Navigation:
                        (void)backend.request_navigation("main", url);
                        break;
                    case Via::NewWindow:
                        (void)backend.request_new_window("main", url);
                        break;
                    case Via::Page: {
                        // The answer is not examined; it only gives the responder somewhere to
                        // write.
                        Answer answer;
                        Invocation call{handle, "plugin:opener|open_url", "main", "main", "", "",
                                        ""};
                        plugin(desktop.system())
                            .commands.at("open_url")(call, {{"url", url}}, responder_into(answer));
                        break;
                    }
                    }
                }
            },
            recorder);
        (void)testing::internal::GetCapturedStderr();
        // The refused row has a failing launch as well, yet expects no notice: the scope check
        // ends the call before the desktop is asked.
        EXPECT_EQ(recorder->operations("notice"), row.notices);
    }
}

// What neither a page nor anyone else is told goes to the log as a warning, naming a URL by its
// scheme and host only: the program's own hand-over that the opener refuses, and a launch that
// the desktop could not carry out. A page's refused call is answered, so that is not logged.
TEST(Opener, WarnsOfFailuresNobodyIsTold) {
    // With warnings off nothing would be written, and the rows that expect text would fail for no
    // fault of the opener.
    if (!log::warn_enabled())
        GTEST_SKIP() << "VELTO_LOG=quiet turns warnings off";
    const std::string sign_in = "https://accounts.google.com/o/oauth2/auth?code=secret";
    // How the URL reaches the opener.
    enum class Via { Navigation, NewWindow, Page };
    struct Row {
        const char* name;
        std::string url;
        Via via;
        // The desktop's own error text; without a value the launch succeeds.
        std::optional<std::string> launch_error;
        std::string warning; // the whole of what is written; empty: nothing
    };
    const std::vector<Row> rows = {
        {"hand-over refused", "smb://accounts.google.com/share?code=secret", Via::NewWindow,
         std::nullopt,
         "[velto] warning: opener: smb://accounts.google.com was not opened in the browser: the "
         "opener does not open such URLs\n"},
        {"hand-over, no browser", sign_in, Via::Navigation,
         "Failed to open " + sign_in + " (no handler)",
         "[velto] warning: opener: the desktop could not open https://accounts.google.com: Failed "
         "to open https://accounts.google.com (no handler)\n"},
        {"page call, no browser", "https://example.com/a?token=secret", Via::Page,
         "Operation not supported",
         "[velto] warning: opener: the desktop could not open https://example.com: Operation not "
         "supported\n"},
        {"page call refused: the page is told", "file:///secret", Via::Page, std::nullopt, ""},
        {"hand-over opened", sign_in, Via::Navigation, std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDesktop desktop;
        if (row.launch_error)
            desktop.launch_result = make_error(ErrorKind::Io, *row.launch_error);
        Answer answer;
        testing::internal::CaptureStderr();
        with_app(desktop, [&](AppHandle handle, headless::HeadlessBackend& backend) {
            switch (row.via) {
            case Via::Navigation:
                // The navigation is denied whether or not the launch works, so a failed launch
                // does not let the sign-in page into the window.
                EXPECT_EQ(backend.request_navigation("main", row.url), NavigationDecision::Deny);
                break;
            case Via::NewWindow:
                // The first row's smb URL gets this decision too, although the opener then refuses
                // it: the new window is kept out first and the scheme judged afterwards.
                EXPECT_EQ(backend.request_new_window("main", row.url),
                          NewWindowDecision::OpenOutside);
                break;
            case Via::Page: {
                Invocation call{handle, "plugin:opener|open_url", "main", "main", "", "", ""};
                plugin(desktop.system())
                    .commands.at("open_url")(call, {{"url", row.url}}, responder_into(answer));
                break;
            }
            }
        });
        // Pushes out what stdio may still hold, so the captured text is complete when it is read.
        std::fflush(stderr);
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, row.warning);
        // Holds whatever the wording of the warning: should the expected texts ever be edited, a
        // leaked path or query still fails here.
        EXPECT_EQ(written.find("secret"), std::string::npos);
    }
}

// The path is checked before the file manager is asked: it must be a string, be absolute and
// exist. Unlike a failed launch, a file manager that fails is reported to the page.
TEST(Opener, RevealItemInDir) {
    char dir_template[] = "/tmp/velto-opener-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir_template));
    const std::filesystem::path dir(dir_template);
    // The space in the name shows that the path reaches the desktop unescaped.
    const auto file = dir / "report one.txt";
    std::ofstream(file) << "x";

    struct Row {
        nlohmann::json args;
        bool show_fails;
        std::string error;
        std::string shown;
    };
    // In the second row the "/./" is removed, so the desktop gets the same path as in the first.
    // An empty path fails as not absolute, before its existence is looked at.
    const std::vector<Row> rows = {
        {{{"path", file.string()}}, false, "", file.string()},
        {{{"path", dir.string() + "/./report one.txt"}}, false, "", file.string()},
        {{{"path", dir.string()}}, false, "", dir.string()},
        {{{"path", file.string()}}, true, "No file manager answered", file.string()},
        {{{"path", "report one.txt"}}, false, "Path must be absolute: report one.txt", ""},
        {{{"path", ""}}, false, "Path must be absolute: ", ""},
        {{{"path", (dir / "missing").string()}},
         false,
         "Path does not exist: " + (dir / "missing").string(),
         ""},
        {{{"path", 1}},
         false,
         "invalid args `path` for command `reveal_item_in_dir`: expected a string",
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.dump());
        RecordingDesktop desktop;
        if (row.show_fails)
            desktop.show_result = make_error("No file manager answered");
        Answer answer;
        with_app(desktop, [&](AppHandle handle, headless::HeadlessBackend&) {
            Invocation call{handle, "plugin:opener|reveal_item_in_dir", "main", "main", "", "", ""};
            plugin(desktop.system())
                .commands.at("reveal_item_in_dir")(call, row.args, responder_into(answer));
        });
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.error, row.error);
        // The row whose file manager fails still lists the path, as the desktop was asked; the
        // rejected paths never get that far.
        EXPECT_EQ(desktop.shown, row.shown.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>{row.shown});
        // Revealing must not fall back on the URL launcher.
        EXPECT_TRUE(desktop.launched.empty());
    }
    std::filesystem::remove_all(dir);
}

// The navigation hook as the shell calls it, with the opener registered before it.
TEST(VeltoNav, ExternalNavigationsAreDeniedAndHandedToTheBrowserOnce) {
    RecordingDesktop desktop;
    // Keeps each URL beside its decision, so a mismatch names the address it belongs to.
    std::vector<std::pair<std::string, NavigationDecision>> decisions;
    with_app(desktop, [&](AppHandle, headless::HeadlessBackend& backend) {
        for (const char* url :
             {"https://accounts.google.com/o/oauth2/auth?x=1", "https://app.velto.io/",
              "kiln://localhost/index.html", "http://WWW.LinkedIn.com:8080/x", "about:blank"})
            decisions.emplace_back(url, backend.request_navigation("main", url));
    });
    EXPECT_EQ(decisions,
              (std::vector<std::pair<std::string, NavigationDecision>>{
                  {"https://accounts.google.com/o/oauth2/auth?x=1", NavigationDecision::Deny},
                  {"https://app.velto.io/", NavigationDecision::Allow},
                  {"kiln://localhost/index.html", NavigationDecision::Allow},
                  {"http://WWW.LinkedIn.com:8080/x", NavigationDecision::Deny},
                  {"about:blank", NavigationDecision::Allow},
              }));
    // Two denials, two launches, in the order requested. The three allowed pages do not appear.
    EXPECT_EQ(desktop.launched,
              (std::vector<std::string>{"https://accounts.google.com/o/oauth2/auth?x=1",
                                        "http://www.linkedin.com:8080/x"}));
}

TEST(VeltoNav, DeniesEvenWhenTheBrowserCannotBeReached) {
    RecordingDesktop desktop;
    // The launcher throws in the middle of the hand-over. The exception must not escape the
    // navigation hook, or the run would not end well and the decision would be lost.
    desktop.throw_on_launch = true;
    // Starts as Allow, so the test passes only if the hook really ran and answered Deny.
    NavigationDecision decision = NavigationDecision::Allow;
    with_app(desktop, [&](AppHandle, headless::HeadlessBackend& backend) {
        decision = backend.request_navigation("main", "https://x.supabase.co/auth/v1");
    });
    EXPECT_EQ(decision, NavigationDecision::Deny);

    // Without an opener there would be nowhere to send such a page: the program does not start.
    Builder builder(std::make_unique<headless::HeadlessBackend>(
        std::make_shared<headless::Recorder>()));
    // Registered alone on purpose. The missing plugin is noticed by build, before anything runs.
    builder.plugin(app::velto_nav_plugin());
    auto built = builder.build(kiln::program_settings(), app::access_policy());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "plugin `velto-nav` needs `opener` registered as well");
}

// A URL with a listed host but a scheme outside the opener's scope is still kept out of the
// window, and is not handed to whatever program the desktop registers for that scheme.
TEST(VeltoNav, ExternalHandOverStaysWithinTheOpenerScope) {
    RecordingDesktop desktop;
    NavigationDecision decision = NavigationDecision::Allow;
    with_app(desktop, [&](AppHandle, headless::HeadlessBackend& backend) {
        // Host and scheme are judged apart: the listed host accounts.google.com denies the
        // navigation, then the smb scheme fails the opener's scope, so the URL goes nowhere.
        decision = backend.request_navigation("main", "smb://accounts.google.com/share");
    });
    EXPECT_EQ(decision, NavigationDecision::Deny);
    EXPECT_TRUE(desktop.launched.empty());
}

} // namespace
} // namespace velto::kiln::opener
