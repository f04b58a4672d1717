// The dispatcher end to end inside the headless shell: a message as the relay posts it goes in,
// the answer the page would receive comes out.

#include "config/config.h"
#include "kiln/bridge.h"
#include "kiln/bridge_scripts.h"
#include "kiln/builder.h"
#include "kiln/commands/commands.h"
#include "kiln/headless/headless_backend.h"
#include "kiln/plugins/dialog/dialog.h"
#include "kiln/resource_table.h"
#include "program_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

namespace velto::kiln::bridge {
namespace {

// Two monitors side by side, a dark theme, no pointer position, a web view under a 24-pixel bar.
headless::HeadlessBackend::Options fake_display() {
    headless::HeadlessBackend::Options options;
    // The values are name, position, size, then the work area's position and size, and the scale.
    // The second monitor starts at x 1920, where the first ends, so a point at x 2000 lies on
    // "right" and one at x -5 on neither. Each work area is 40 pixels lower in height than its
    // monitor, so a mix-up of the two would show.
    options.monitors = {Monitor{"left", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0},
                        Monitor{"right", 1920, 0, 2560, 1440, 1920, 0, 2560, 1400, 2.0}};
    options.theme = "dark";
    // 24 pixels of bar and 776 of web view make 800 in height. The webview commands must answer
    // with this rectangle and not with the size of the window.
    options.webview_bounds = Rect{0, 24, 1280, 776};
    return options;
}

// What the page's promise receives: the answer's JSON text, or the rejection text.
struct Outcome {
    // Stays false for a rejection and for an answer that never came, so a check of `ok` cannot
    // pass by accident.
    bool ok = false;
    std::string text;
};

// A test hands its body to run(), which starts a headless application. Inside the body call(),
// wait() and gone() build messages in the relay's form, post() sends them through the backend, and
// the answer comes back as an Outcome. Changes to m_display have to be made before run(), because
// the backend is created there.
class BridgeDispatch : public ::testing::Test {
protected:
    const std::string web_app = config::Config::get().web_app_origin;

    // Runs `body` as the setup step of a headless application with the bridge installed.
    void run(std::function<void(AppHandle)> body, std::vector<Plugin> plugins = {}) {
        // The recorder is shared with the backend, so a test can still read the recorded
        // operations after the application has ended.
        auto backend = std::make_unique<headless::HeadlessBackend>(m_recorder, m_display);
        // The plain pointer has to be taken before the backend is moved into the builder. It owns
        // nothing and may be used only while the application lives, which in practice means inside
        // the body.
        m_backend = backend.get();
        Builder builder(std::move(backend));
        for (auto& plugin : plugins)
            builder.plugin(std::move(plugin));
        // Capturing by reference is fine here because the setup step runs while run() is still on
        // the stack. The body returns nothing, so the wrapper reports success to the builder
        // whatever the checks inside it found.
        builder.bridge(make_installer()).setup([&](AppHandle app) -> Result<void> {
            body(app);
            return {};
        });
        auto app = builder.build(program_settings(), app::access_policy());
        // An ASSERT leaves only run(), not the test that called it. Checks placed after run() are
        // therefore still carried out when the build failed.
        ASSERT_TRUE(app.has_value()) << app.error().message();
        auto status = app->run();
        ASSERT_TRUE(status.has_value());
    }

    // Posts a message from a window as the relay would; the answer may come later.
    std::shared_ptr<std::optional<Outcome>> post_pending(const std::string& message,
                                                         const std::string& label = "main") {
        // An empty optional means that no answer has arrived yet. The callback shares ownership,
        // because the answer to a waiting request may come long after this function has returned,
        // for instance when a later event is emitted.
        auto out = std::make_shared<std::optional<Outcome>>();
        // The result only says that the window's message was handed to a handler named "velto";
        // the answer itself arrives through the callback.
        EXPECT_TRUE(
            m_backend->post_script_message("velto", label, message, [out](Responder::Answer a) {
                Outcome o;
                if (auto* value = std::get_if<nlohmann::json>(&a)) {
                    o.ok = true;
                    // A resolved answer is a JSON string whose content is the serialised result.
                    // Callers therefore parse `text` once more: the boolean true arrives here as
                    // the four letters "true".
                    o.text = value->get<std::string>();
                } else {
                    o.text = std::get<Responder::Rejection>(a).message;
                }
                *out = o;
            }));
        return out;
    }

    // The same, for messages that handlers of these tests answer before returning.
    Outcome post(const std::string& message, const std::string& label = "main") {
        auto out = post_pending(message, label);
        // A missing answer is recorded as a failure, but the test goes on with an empty,
        // unsuccessful Outcome in place of an optional that must not be read.
        EXPECT_TRUE(out->has_value()) << message;
        return out->value_or(Outcome{});
    }

    // A document as its relay names it.
    struct Doc {
        // The four values that identify a caller to the dispatcher. Tests vary one at a time: the
        // same id with another origin, or the same address and origin with another id.
        std::string id = "top-document";
        std::string url;
        std::string origin;
        std::string window = "main";
    };
    // Documents made here share address, origin and window and differ only in their id, which is
    // what the tests of separate documents need.
    Doc app_doc(std::string id = "top-document") {
        return {std::move(id), web_app + "/page", web_app};
    }

    // The command and its arguments are serialised first and put into the envelope as a string, in
    // the form that parse_call_message expects.
    Outcome call_from(const Doc& doc, const std::string& command,
                      nlohmann::json args = nlohmann::json::object()) {
        return post(
            nlohmann::json{{"origin", doc.origin},
                           {"url", doc.url},
                           {"document", doc.id},
                           {"call", nlohmann::json{{"cmd", command}, {"args", args}}.dump()}}
                .dump(),
            doc.window);
    }

    Outcome call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                 std::optional<std::string> url = {}, std::optional<std::string> origin = {}) {
        const auto frame = url.value_or(web_app + "/page");
        const auto from = origin.value_or(url ? frame.substr(0, frame.find('/', 8)) : web_app);
        // Each frame address stands for a document of its own.
        return call_from(Doc{"document-of " + from + " " + frame, frame, from}, command, args);
    }

    // The relay's pending request of a document, and its notice that the document went away.
    std::shared_ptr<std::optional<Outcome>> wait(const Doc& doc) {
        // This may stay unanswered, so it returns the handle and not an Outcome. A delivery uses
        // the request up: to hear of the next event, a test has to call wait() again, as the relay
        // would.
        return post_pending(
            nlohmann::json{
                {"origin", doc.origin}, {"url", doc.url}, {"document", doc.id}, {"signal", "wait"}}
                .dump(),
            doc.window);
    }
    // The notice itself is answered at once, so it goes through post(). Its effect on a request
    // that is still waiting shows in the handle which wait() returned earlier.
    Outcome gone(const Doc& doc) {
        return post(
            nlohmann::json{
                {"origin", doc.origin}, {"url", doc.url}, {"document", doc.id}, {"signal", "gone"}}
                .dump(),
            doc.window);
    }
    // The messages a pending request was answered with.
    static nlohmann::json delivered(const std::shared_ptr<std::optional<Outcome>>& pending) {
        // Covers both a request that is still waiting and one that was refused. The failure is
        // recorded without stopping the test, and the JSON null that is returned lets the caller's
        // comparison run.
        if (!pending->has_value() || !(*pending)->ok) {
            ADD_FAILURE() << "no delivery" << (pending->has_value() ? ": " + (*pending)->text : "");
            return nullptr;
        }
        return nlohmann::json::parse((*pending)->text);
    }

    // Created with the fixture and not in run(), so it outlives the application.
    std::shared_ptr<headless::Recorder> m_recorder = std::make_shared<headless::Recorder>();
    headless::HeadlessBackend::Options m_display = fake_display();
    // Set by run() and owned by the application, so it is null before run() and must not be used
    // after it.
    headless::HeadlessBackend* m_backend = nullptr;
};

// The order of the scripts matters: the relay first, then the core interface, then what the
// services add. Only the relay, in its own script world, may mention the native handler; the
// page's scripts have to go through the relay.
TEST_F(BridgeDispatch, InstallsTheRelayTheCoreInterfaceAndOnlyTheRegisteredServicesScripts) {
    Plugin service;
    service.name = "deep-link";
    service.page_scripts = {"/* the deep-link service */"};
    run(
        [&](AppHandle) {
            // This is the name that post_pending uses to send a message.
            EXPECT_EQ(m_backend->message_handler_names(), std::vector<std::string>{"velto"});
            const auto& scripts = m_backend->user_scripts();
            // Stops the body if a script is missing, since the lines below index three of them.
            ASSERT_EQ(scripts.size(), 3u);
            EXPECT_EQ(scripts[0].world.name, "velto-bridge");
            EXPECT_EQ(scripts[0].source, relay_script());
            EXPECT_NE(scripts[0].source.find("messageHandlers"), std::string::npos);
            EXPECT_EQ(scripts[1].source, core_interface_script());
            EXPECT_EQ(scripts[2].source, "/* the deep-link service */");
            // Starts at 1 to skip the relay, which is the one script that must contain the
            // handler's name.
            for (std::size_t i = 1; i < scripts.size(); ++i) {
                EXPECT_TRUE(scripts[i].world.is_page());
                EXPECT_EQ(scripts[i].source.find("messageHandlers"), std::string::npos)
                    << "page-world scripts must not know the native handler";
            }
            // A service's member comes only with the service's own script.
            for (const char* member : {"deepLink", "dialog", "opener", "updater"}) {
                SCOPED_TRACE(member);
                // The closing quote is left out of the search text, so a member whose name merely
                // begins like this would be found as well. "deepLink" is searched for although
                // that service is registered: its member has to come from its own script and not
                // from the core.
                EXPECT_EQ(scripts[1].source.find(std::string("defineService('") + member),
                          std::string::npos);
            }
        },
        {std::move(service)});
}

TEST_F(BridgeDispatch, AnswersTheShellCommandsAndRefusesWhatIsNotServed) {
    Plugin thrower;
    thrower.name = "opener";
    // The row for this command sends no url, so at() throws before the responder is used. The
    // dispatcher has to turn the exception into a rejection, or the page's promise would stay
    // open.
    thrower.commands["open_url"] = [](const Invocation&, const nlohmann::json& args, Responder r) {
        r.resolve(args.at("url").get<std::string>()); // throws when the page sends no url
    };
    Plugin echo;
    echo.name = "deep-link";
    // Sends back what the dispatcher put into the Invocation, so the row can check that window,
    // address and origin are those of the message and that the command keeps its full name.
    echo.commands["get_current"] = [](const Invocation& i, const nlohmann::json&, Responder r) {
        r.resolve({{"command", i.command},
                   {"window", i.window_label},
                   {"url", i.frame_url},
                   {"origin", i.origin}});
    };
    run(
        [&](AppHandle) {
            const auto& config = config::Config::get();
            struct Row {
                std::string command;
                nlohmann::json args;
                bool ok;
                std::string text; // JSON text of the answer, or the rejection
            };
            // The two kinds of refusal show the order of the checks. A command outside the policy
            // is "not allowed by ACL", while one that is granted but has no handler here is "not
            // found". `{}` as arguments is a JSON null, which is accepted like missing arguments.
            // The cursor query is rejected because the display in the fixture has no pointer
            // position.
            const std::vector<Row> rows = {
                {"plugin:app|version", {}, true, nlohmann::json(config.version).dump()},
                {"plugin:app|name", {}, true, nlohmann::json(config.product_name).dump()},
                {"plugin:app|identifier", {}, true, "\"com.velto.desktop\""},
                {"plugin:app|kiln_version", {}, true, "\"0.1.0\""},
                {"plugin:app|bundle_type", {}, true, "null"},
                {"plugin:app|supports_multiple_windows", {}, true, "true"},
                {"plugin:path|join", {{"paths", {"/a", "b", "../c"}}}, true, "\"/a/c\""},
                {"plugin:path|join",
                 {{"paths", "x"}},
                 false,
                 "invalid args `paths` for command `join`: expected an array of strings"},
                {"plugin:path|basename",
                 {},
                 false,
                 "invalid args `path` for command `basename`: missing required key path"},
                {"plugin:window|title", {}, true, nlohmann::json(config.windows[0].title).dump()},
                {"plugin:window|theme", {}, true, "\"dark\""},
                {"plugin:window|title", {{"label", "nope"}}, false, "window not found: nope"},
                {"plugin:window|is_closable", {}, true, "true"},
                {"plugin:window|get_all_windows", {}, true, "[\"main\"]"},
                {"plugin:window|monitor_from_point",
                 {{"x", 2000}, {"y", 10}},
                 true,
                 R"({"name":"right","position":{"x":1920,"y":0},"scaleFactor":2.0,"size":{"height":1440,"width":2560},"workArea":{"position":{"x":1920,"y":0},"size":{"height":1400,"width":2560}}})"},
                {"plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}, true, "null"},
                {"plugin:window|cursor_position",
                 {},
                 false,
                 "the cursor position is not available on this display server"},
                {"plugin:window|activity_name",
                 {},
                 false,
                 "`activity_name` is not supported on this platform"},
                {"plugin:webview|webview_position", {}, true, R"({"x":0,"y":24})"},
                {"plugin:webview|get_all_webviews", {}, true, "[\"main\"]"},
                // Granted, but its plugin is not registered here.
                {"plugin:tray|set_visible", {}, false, "Command plugin:tray|set_visible not found"},
                {"plugin:updater|check", {}, false, "Command plugin:updater|check not found"},
                {"plugin:window|set_size",
                 {},
                 false,
                 "Command plugin:window|set_size not allowed by ACL"},
                {"plugin:resources|close", {{"rid", 9}}, false, "resource id 9 is invalid"},
                {"plugin:opener|open_url", {}, false, "command plugin:opener|open_url failed: "},
                {"plugin:deep-link|get_current",
                 {},
                 true,
                 nlohmann::json{{"command", "plugin:deep-link|get_current"},
                                {"window", "main"},
                                {"url", web_app + "/page"},
                                {"origin", web_app}}
                     .dump()},
            };
            for (const auto& row : rows) {
                SCOPED_TRACE(row.command + " " + row.args.dump());
                auto out = call(row.command, row.args);
                EXPECT_EQ(out.ok, row.ok) << out.text;
                // Successful answers are parsed on both sides, so key order and spacing do not
                // matter. Rejections are compared by their beginning, because the text of a caught
                // exception follows the fixed part.
                if (row.ok)
                    EXPECT_EQ(nlohmann::json::parse(out.text), nlohmann::json::parse(row.text));
                else
                    EXPECT_TRUE(out.text.starts_with(row.text)) << out.text;
            }
            // The queries above must not have changed the window. Only after that does a single
            // recorded operation prove that the call below caused it.
            EXPECT_TRUE(m_recorder->operations("toggle_maximize").empty());
            EXPECT_TRUE(call("plugin:window|internal_toggle_maximize").ok);
            EXPECT_EQ(m_recorder->operations("toggle_maximize").size(), 1u);
        },
        {std::move(thrower), std::move(echo)});
}

// The window and webview sets against the headless display: every query answers from the
// backend, in physical pixels, and the toggles change what later queries see.
TEST_F(BridgeDispatch, WindowCommandsAnswerFromTheBackend) {
    // The frame adds 4 pixels on each side, so the outer size expected below is 8 more than the
    // inner one in both directions.
    m_display.frame = 4;
    m_display.cursor = std::pair<double, double>(2100.5, 30);
    // The second monitor is made the primary one, so an answer that simply took the first in the
    // list would fail.
    m_display.primary_monitor = m_display.monitors[1];
    const auto& window = config::Config::get().windows[0];
    const auto size = [](int w, int h) { return nlohmann::json{{"width", w}, {"height", h}}; };
    const auto w = static_cast<int>(window.width), h = static_cast<int>(window.height);
    run([&](AppHandle) {
        struct Row {
            std::string command;
            nlohmann::json answer; // discarded when `rejection` is set
            std::string rejection = {};
        };
        // The order of the rows matters at the end: the first toggle inverts is_maximized and the
        // second restores it, so the expectations hold whichever state the configuration starts
        // in. In the three monitor rows nullptr is not the expected answer; the loop checks those
        // by name or by count.
        const std::vector<Row> rows = {
            {"plugin:window|inner_size", size(w, h)},
            {"plugin:window|outer_size", size(w + 8, h + 8)},
            {"plugin:window|scale_factor", 1.0},
            {"plugin:window|is_maximized", window.maximized},
            {"plugin:window|is_minimized", false},
            {"plugin:window|is_visible", window.visible},
            {"plugin:window|theme", "dark"},
            {"plugin:window|cursor_position", {{"x", 2100.5}, {"y", 30}}},
            {"plugin:window|current_monitor", nullptr},
            {"plugin:window|primary_monitor", nullptr},
            {"plugin:window|available_monitors", nullptr},
            {"plugin:webview|webview_size", size(1280, 776)},
            {"plugin:webview|webview_position", {{"x", 0}, {"y", 24}}},
            {"plugin:window|internal_toggle_maximize", nullptr},
            {"plugin:window|is_maximized", !window.maximized},
            {"plugin:window|internal_toggle_maximize", nullptr},
            {"plugin:window|is_maximized", window.maximized},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.command);
            auto out = call(row.command);
            ASSERT_EQ(out.ok, row.rejection.empty()) << out.text;
            auto answer = nlohmann::json::parse(out.text);
            // The monitor answers are long objects, so only the part that tells them apart is
            // compared. Both monitors have to be listed, not just the one under the window.
            if (row.command.ends_with("current_monitor"))
                EXPECT_EQ(answer["name"], "left"); // the window sits at the origin
            else if (row.command.ends_with("primary_monitor"))
                EXPECT_EQ(answer["name"], "right");
            else if (row.command.ends_with("available_monitors"))
                EXPECT_EQ(answer.size(), 2u);
            else
                EXPECT_EQ(answer, row.answer);
        }
        // Whether the tools are enabled comes from the configuration, so the test follows it: one
        // recorded toggle when they are on, and otherwise a rejection with no operation reaching
        // the backend.
        const bool devtools = window.devtools;
        auto toggled = call("plugin:webview|internal_toggle_devtools");
        EXPECT_EQ(toggled.ok, devtools) << toggled.text;
        EXPECT_EQ(m_recorder->operations("toggle_devtools").size(), devtools ? 1u : 0u);
        if (!devtools) {
            EXPECT_EQ(toggled.text, "the developer tools are not enabled for this window");
        }
    });
}

// The dialog service through the backend: modal to the caller's window, each answer mapped to
// what the page receives.
TEST_F(BridgeDispatch, DialogsAreShownByTheBackendAndAnswerThePage) {
    using Paths = std::optional<std::vector<std::string>>;
    // The answers are used up in order, one for each dialog shown, so the calls below must keep
    // this order. Closing the dialog without a choice counts as a refusal, the same as Cancel.
    m_display.message_answers = {DialogAnswer::Ok, DialogAnswer::Cancel, DialogAnswer::Dismissed};
    // One chosen path, a cancelled dialog and two paths. The page receives a plain string, null
    // and an array in turn; the array belongs to the request that asked for `multiple`.
    m_display.file_answers = {Paths({"/tmp/a.png"}), std::nullopt, Paths({"/a", "/b"})};
    run(
        [&](AppHandle) {
            const nlohmann::json ask = {{"message", "Sure?"}, {"buttons", "OkCancel"}};
            EXPECT_EQ(call("plugin:dialog|message", ask).text, "true");
            EXPECT_EQ(call("plugin:dialog|message", ask).text, "false");
            EXPECT_EQ(call("plugin:dialog|message", ask).text, "false");
            const nlohmann::json open = {{"options", nlohmann::json::object()}};
            const nlohmann::json many = {{"options", {{"multiple", true}}}};
            EXPECT_EQ(call("plugin:dialog|open", open).text, "\"/tmp/a.png\"");
            EXPECT_EQ(call("plugin:dialog|open", open).text, "null");
            EXPECT_EQ(call("plugin:dialog|open", many).text, R"(["/a","/b"])");
        },
        [] {
            std::vector<Plugin> plugins;
            plugins.push_back(dialog::plugin());
            return plugins;
        }());
    // The application has ended by now, but the recorder is still there to be read. Three
    // operations mean that each of the three message calls opened exactly one dialog.
    auto shown = m_recorder->operations("message");
    ASSERT_EQ(shown.size(), 3u);
    // The label is that of the window that posted the message, which ties the dialog to its
    // caller.
    EXPECT_EQ(shown[0].label, "main");
    EXPECT_EQ(shown[0].arg, "Sure?");
    EXPECT_EQ(m_recorder->operations("file_chooser").size(), 3u);
}

TEST_F(BridgeDispatch, RefusesCallersOutsideTheScopeBeforeAnyHandlerRuns) {
    // Counts the runs of the handler. It is captured by reference, so it has to outlive run(),
    // which it does as a local of the test.
    int ran = 0;
    Plugin dialog;
    dialog.name = "dialog";
    dialog.commands["message"] = [&](const Invocation&, const nlohmann::json&, Responder r) {
        ++ran;
        r.resolve(true);
    };
    run(
        [&](AppHandle) {
            // The three refused callers differ in one respect each: a foreign site, the right
            // address with an opaque origin, and the right page in another window.
            const auto refused = "Command plugin:dialog|message not allowed by ACL";
            EXPECT_EQ(call("plugin:dialog|message", {}, "https://evil.example/").text, refused);
            EXPECT_EQ(call("plugin:dialog|message", {}, web_app + "/x", "null").text, refused);
            EXPECT_EQ(
                call_from(Doc{"d", web_app + "/", web_app, "second"}, "plugin:dialog|message").text,
                refused);
            // A refusal text alone would not show that the handler stayed idle. The accepted call
            // that follows proves that the handler can be reached, so the zero here is meaningful.
            EXPECT_EQ(ran, 0);
            EXPECT_TRUE(call("plugin:dialog|message").ok);
            EXPECT_EQ(ran, 1);
        },
        {std::move(dialog)});
}

// The page's question "can I call this?": yes only when the frame passes the access check and a
// handler serves the command; any frame may ask, and learns only that yes or no for itself.
TEST_F(BridgeDispatch, AnswersWhetherACommandIsAvailableToTheAskingFrame) {
    // Registering this one command lets a granted and served name stand beside granted names that
    // nothing serves, such as "plugin:updater|check".
    Plugin dialog;
    dialog.name = "dialog";
    dialog.commands["message"] = [](const Invocation&, const nlohmann::json&, Responder r) {
        r.resolve(true);
    };
    run(
        [&](AppHandle) {
            const std::string ask = "plugin:__BRIDGE__|is_available";
            const std::string outside = "https://evil.example/";
            struct Row {
                std::string command;
                std::optional<std::string> frame; // the web application's page when absent
                std::string answer;
            };
            // "true" needs both a grant and a handler, and the rows remove one or the other.
            // Channel fetch and the question itself need no grant, so the question is answered
            // "true" even for the foreign page, which gets "false" for the commands it may not
            // call.
            const std::vector<Row> rows = {
                {"plugin:dialog|message", {}, "true"},
                {"plugin:app|version", {}, "true"},
                {"plugin:__CHANNEL__|fetch", {}, "true"},
                {ask, {}, "true"},
                // Granted, but nothing serves it in this build.
                {"plugin:updater|check", {}, "false"},
                {"plugin:tray|new", {}, "false"},
                // Served by nobody and granted to nobody.
                {"plugin:window|set_size", {}, "false"},
                {"plugin:dialog|nope", {}, "false"},
                {"app|version", {}, "false"},
                {"", {}, "false"},
                {"plugin:dialog|message", outside, "false"},
                {"plugin:app|version", outside, "false"},
                {ask, outside, "true"},
            };
            for (const auto& row : rows) {
                SCOPED_TRACE(row.command + " from " + row.frame.value_or("the application"));
                auto out = call(ask, {{"command", row.command}}, row.frame);
                // A "no" is still a successful answer. Only a malformed question is rejected, as
                // the last two checks show.
                EXPECT_TRUE(out.ok) << out.text;
                EXPECT_EQ(out.text, row.answer);
            }
            // A sandboxed frame of the application's own address is judged by its real origin.
            EXPECT_EQ(call(ask, {{"command", "plugin:app|version"}}, web_app + "/x", "null").text,
                      "false");
            // Address and origin are right here, and only the window differs, so the label alone
            // turns the answer into "false".
            EXPECT_EQ(call_from(Doc{"d", web_app + "/", web_app, "popup-1"}, ask,
                                {{"command", "plugin:app|version"}})
                          .text,
                      "false");
            // A missing name and a name of the wrong type get the same rejection.
            EXPECT_EQ(call(ask, {}).text,
                      "invalid args `command` for command `is_available`: expected a string");
            EXPECT_EQ(call(ask, {{"command", 7}}).text,
                      "invalid args `command` for command `is_available`: expected a string");
        },
        {std::move(dialog)});
}

TEST_F(BridgeDispatch, MalformedAndOversizedMessagesLeaveTheBridgeWorking) {
    run([&](AppHandle) {
        // The list holds text that is not JSON, an object without its fields, an envelope that is
        // too large, a call one byte over 1 MiB and an unknown signal. The 5 MiB of opening braces
        // would also be extremely deep nesting, but the size check turns it away before anything
        // is parsed.
        for (const std::string& bad :
             {std::string("not json"), std::string("{}"), std::string(5 * 1024 * 1024, '{'),
              nlohmann::json{{"origin", web_app},
                             {"url", web_app + "/"},
                             {"document", "d"},
                             {"call", std::string(1024 * 1024 + 1, ' ')}}
                  .dump(),
              nlohmann::json{{"origin", web_app},
                             {"url", web_app + "/"},
                             {"document", "d"},
                             {"signal", "start"}}
                  .dump()}) {
            auto out = post(bad);
            EXPECT_FALSE(out.ok);
            // The page must be told something in each case; an empty rejection would leave it
            // without a reason.
            EXPECT_FALSE(out.text.empty());
        }
        // An ordinary call after the bad ones shows that none of them left the dispatcher unable
        // to answer.
        EXPECT_TRUE(call("plugin:app|version").ok);
    });
}

TEST_F(BridgeDispatch, DeliversEventsOnlyToTheDocumentThatListened) {
    run([&](AppHandle app) {
        // The web application in an iframe of a foreign page: the page, the frame, and the web
        // application at the top of another moment.
        const Doc outer{"outer-document", "https://evil.example/", "https://evil.example"};
        // `framed` and `top` have the same address and origin and differ only in their id. Events
        // that reach one and not the other are therefore told apart by document.
        const Doc framed = app_doc("framed-document");
        const Doc top = app_doc("top-document");

        EXPECT_EQ(
            call_from(top, "plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}).text,
            "invalid args `event` for command `listen`: event names may contain only "
            "letters, digits, `-`, `/`, `:` and `_`");
        EXPECT_EQ(call_from(outer, "plugin:event|listen",
                            {{"event", "deep-link://new-url"}, {"handler", 1}})
                      .text,
                  "Command plugin:event|listen not allowed by ACL");
        // The number 7 is the page's own name for its callback and comes back in `handlers` on
        // delivery. The answer to the call is a different number, the event id, which is needed
        // later to unlisten.
        auto listened = call_from(framed, "plugin:event|listen",
                                  {{"event", "deep-link://new-url"}, {"handler", 7}});
        ASSERT_TRUE(listened.ok) << listened.text;
        const auto event_id = nlohmann::json::parse(listened.text);
        ASSERT_TRUE(
            call_from(framed, "plugin:event|listen", {{"event", "ping"}, {"handler", 8}}).ok);

        // The foreign page registered nothing: its request is refused and it never hears.
        auto at_outer = wait(outer);
        // The request is answered at once with a rejection, because nothing is registered for that
        // document. The framed document's request, by contrast, stays open until there is
        // something to deliver.
        ASSERT_TRUE(at_outer->has_value());
        EXPECT_FALSE((*at_outer)->ok);
        auto in_frame = wait(framed);
        EXPECT_FALSE(in_frame->has_value());

        // The first event answers the waiting request. The second has no listener and must not
        // appear, which the comparison with an array of exactly one entry confirms.
        app.emit("deep-link://new-url", {"velto://auth/callback?code=1"});
        app.emit("something-else", 1);
        EXPECT_EQ(delivered(in_frame),
                  nlohmann::json::array({{{"kind", "event"},
                                          {"event", "deep-link://new-url"},
                                          {"payload", {"velto://auth/callback?code=1"}},
                                          {"handlers", {7}}}}));

        // emit from a page reaches the listeners; emit_to another window does not.
        in_frame = wait(framed);
        // The request made just before is needed because the last delivery used up the earlier
        // one. The emitting document is itself a listener and hears its own event.
        EXPECT_TRUE(call_from(framed, "plugin:event|emit", {{"event", "ping"}, {"payload", 2}}).ok);
        EXPECT_EQ(delivered(in_frame)[0]["payload"], 2);
        in_frame = wait(framed);
        EXPECT_TRUE(call_from(top, "plugin:event|emit_to",
                              {{"target", "other"}, {"event", "ping"}, {"payload", 3}})
                        .ok);
        // The target is another window, so the request is still open. It is not renewed: the next
        // emit_to, whose target is an object naming "main", answers this same request.
        EXPECT_FALSE(in_frame->has_value());
        EXPECT_TRUE(call_from(top, "plugin:event|emit_to",
                              {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                               {"event", "ping"},
                               {"payload", 4}})
                        .ok);
        EXPECT_EQ(delivered(in_frame)[0]["payload"], 4);

        // Another frame cannot pass for the document by naming its id.
        EXPECT_EQ(call_from(Doc{framed.id, outer.url, outer.origin}, "plugin:__CHANNEL__|fetch",
                            {{"channelId", 1}})
                      .text,
                  "Invalid command message: the document belongs to another frame");

        // A fresh request, since the last delivery consumed the previous one. It has to stay open
        // through the unlisten and the event after it.
        in_frame = wait(framed);
        EXPECT_TRUE(call_from(framed, "plugin:event|unlisten",
                              {{"event", "deep-link://new-url"}, {"eventId", event_id}})
                        .ok);
        // The document still listens for "ping", so it remains known and its request remains
        // valid. Only the deep-link listener is gone, and this event must not answer the request.
        app.emit("deep-link://new-url", nullptr);
        EXPECT_FALSE(in_frame->has_value());

        // Hidden or replaced: the pending request is answered empty, and nothing more comes.
        EXPECT_TRUE(gone(framed).ok);
        // The waiting request ends with an empty list and not with an error, so the relay's
        // promise is settled. The document's registrations go with it: the "ping" that follows is
        // not kept, and a new request is refused like that of a document which never listened.
        EXPECT_EQ(delivered(in_frame), nlohmann::json::array());
        app.emit("ping", nullptr);
        auto after = wait(framed);
        ASSERT_TRUE(after->has_value());
        EXPECT_FALSE((*after)->ok);
    });
}

TEST_F(BridgeDispatch, ChannelMessagesQueueUntilTheOwningDocumentFetchesThem) {
    // Sends on a channel during the call itself, before the page has had a chance to read, so the
    // messages have to be queued.
    Plugin updater;
    updater.name = "updater";
    updater.commands["download"] = [](const Invocation& i, const nlohmann::json& args,
                                      Responder r) {
        // The page sends a channel as the text "__CHANNEL__:" followed by a number. from_arg is
        // given the Invocation as well, which ties the queue to the calling document. A missing
        // argument becomes null and ends in the same rejection path as "__CHANNEL__:x".
        auto channel = Channel::from_arg(i, args.value("onEvent", nlohmann::json()));
        if (!channel) {
            r.reject(channel.error().message());
            return;
        }
        // Three messages for one channel lead to a single notice to the document, which carries
        // only the channel's id. The contents wait in the queue until they are fetched.
        for (int n = 1; n <= 3; ++n)
            channel->send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
        r.resolve(nullptr);
    };
    run(
        [&](AppHandle) {
            // Both documents have the same address, origin and window, so only the id can separate
            // them.
            const Doc mine = app_doc("downloading-document");
            const Doc sibling = app_doc("another-document-of-the-same-origin");
            EXPECT_EQ(
                call_from(mine, "plugin:updater|download", {{"onEvent", "__CHANNEL__:x"}}).text,
                "invalid channel: expected a Channel object");
            // The messages are sent inside this call. The notice is therefore already there when
            // the request below is made, and that request is answered at once.
            ASSERT_TRUE(
                call_from(mine, "plugin:updater|download", {{"onEvent", "__CHANNEL__:5"}}).ok);
            // One ring for the batch, to the document that passed the channel.
            EXPECT_EQ(delivered(wait(mine)),
                      nlohmann::json::array({{{"kind", "channel"}, {"id", 5}}}));

            const nlohmann::json fetch = {{"channelId", 5}};
            // Another document cannot read the queue, even of the same origin, though fetching
            // needs no grant.
            EXPECT_EQ(call_from(sibling, "plugin:__CHANNEL__|fetch", fetch).text, "[]");
            EXPECT_EQ(call("plugin:__CHANNEL__|fetch", fetch, "https://evil.example/").text, "[]");

            // The owner asks last on purpose: three messages here also show that the two foreign
            // fetches did not empty the queue.
            auto fetched = call_from(mine, "plugin:__CHANNEL__|fetch", fetch);
            ASSERT_TRUE(fetched.ok);
            auto messages = nlohmann::json::parse(fetched.text);
            ASSERT_EQ(messages.size(), 3u);
            // Index 2 holds the message sent third, so the order of sending is kept.
            EXPECT_EQ(messages[2]["data"]["chunkLength"], 3);
            // Fetching takes the messages out of the queue, so a second fetch gets an empty list
            // and not an error. The id has to be a number; the string "5" in the next check is
            // refused.
            EXPECT_EQ(call_from(mine, "plugin:__CHANNEL__|fetch", fetch).text, "[]");
            EXPECT_EQ(call_from(mine, "plugin:__CHANNEL__|fetch", {{"channelId", "5"}}).text,
                      "invalid args `channelId` for command `fetch`: expected a channel id");
        },
        {std::move(updater)});
}

// The resource is put into the table from the native side and closed from the page, which shows
// that both use the same table and the same ids.
TEST_F(BridgeDispatch, ResourcesCloseOnce) {
    run([&](AppHandle app) {
        auto table = app.state<kiln::ResourceTable>();
        ASSERT_TRUE(table);
        // A plain int is enough, because the table takes a shared pointer of whatever type. The id
        // it returns is what the page sends as `rid`.
        const auto rid = table->add(std::make_shared<int>(1));
        EXPECT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
        // Closing twice is reported to the page and not ignored. An id that was closed gives the
        // same text as one that was never handed out, as for id 9 in the command table.
        EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}).text,
                  "resource id " + std::to_string(rid) + " is invalid");
        // After the close the native side gets a null pointer too, so code that looks up an id
        // later has to check for it.
        EXPECT_EQ(table->get<int>(rid), nullptr);
    });
}

} // namespace
} // namespace velto::kiln::bridge
