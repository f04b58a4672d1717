// Deep-link routing: route and sign-in detection per link, the navigation each link produces,
// whole deliveries against a recording window, and the service's hand-off through the shell.

#include "../kiln/program_settings.h"
#include "config/config.h"
#include "kiln/builder.h"
#include "kiln/headless/headless_backend.h"
#include "kiln/plugins/deep_link/deep_link.h"
#include "app/deep_link_handler.h"
#include "app/deep_link_routing.h"
#include "app/single_instance_callback.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <mutex>

namespace velto::app {
namespace {

using nlohmann::json;

// Returns a reference into the configuration, so it relies on that object outliving the call. The
// tables build their expectations from the configured origins instead of literals, so they hold
// for whatever origins are configured.
const std::string& web_app() {
    return config::Config::get().web_app_origin;
}
// The second origin the tables use: a window that is on it keeps its own origin for a sign-in
// callback, while a page link still goes to the web application.
const std::string& staging() {
    return config::Config::get().staging_origin;
}

// One link and what must come of it. An empty current_url means the window's address is unknown;
// an empty navigation means the link is not routed at all. The callback field is compared only for
// links of the velto scheme.
struct LinkRow {
    std::string link;
    std::optional<std::string> current_url;
    bool callback;
    std::optional<std::string> navigation;
};

TEST(DeepLinkRouting, EachLinkRoutesToACallbackOrAPage) {
    const std::string cb = web_app() + "/auth/desktop-callback";
    const std::optional<std::string> none;
    const std::string elsewhere = "https://accounts.example.com/signin";
    const LinkRow rows[] = {
        // Sign-in callbacks: the window's origin when recognised, else the web application's.
        {"velto://auth/callback?code=1&state=2", staging() + "/feed", true,
         staging() + "/auth/desktop-callback?code=1&state=2"},
        {"velto://auth/callback?code=1", elsewhere, true, cb + "?code=1"},
        {"velto://auth/callback?code=1", none, true, cb + "?code=1"},
        // The start page or its offline card: on to the web application, which has the route.
        {"velto://auth/callback?code=1", "kiln://localhost/index.html", true, cb + "?code=1"},
        {"velto://auth/callback?code=1", "kiln://localhost/index.html?retry=x", true,
         cb + "?code=1"},
        {"velto://auth/callback/", none, true, cb},
        {"velto:///auth/callback", none, true, cb},
        {"velto:auth/callback", none, true, cb},
        {"VELTO://auth/callback", none, true, cb},
        {"velto://auth//callback//?a", none, true, cb + "?a"},
        {"velto://auth/callback?", none, true, cb + "?"},
        {"velto://auth/callback#x", none, true, cb},
        {"velto://auth/callback?q=\"<\xC3\xA9>#x", none, true, cb + "?q=%22%3C%C3%A9%3E"},
        // Pages on the web application origin.
        {"velto://AUTH/callback", none, false, web_app() + "/AUTH/callback"},
        {"velto://x/auth/callback", none, false, web_app() + "/x/auth/callback"},
        {"velto://auth/callback/x", none, false, web_app() + "/auth/callback/x"},
        {"velto://posts/42?ref=mail#c7", staging() + "/feed", false,
         web_app() + "/posts/42?ref=mail#c7"},
        {"velto://posts/42?#", none, false, web_app() + "/posts/42?#"},
        {"velto://", none, false, web_app() + "/"},
        {"velto:", none, false, web_app() + "/"},
        {"velto:////evil.example/x", none, false, web_app() + "/evil.example/x"},
        {"velto://user:pw@host:99/p", none, false, web_app() + "/host/p"},
        {"velto://posts/a b?q=\"<>", none, false, web_app() + "/posts/a%20b?q=%22%3C%3E"},
        // Other schemes are not routed.
        {"https://auth/callback", none, false, std::nullopt},
        {"veltox://auth/callback", none, false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.link + " in " + row.current_url.value_or("(unknown)"));
        auto link = url::URL::parse(row.link);
        ASSERT_TRUE(link);
        // The callback question is put only to velto links, so the value in the two rows with
        // other schemes is not checked; their empty navigation is.
        if (link->scheme() == "velto") {
            EXPECT_EQ(is_sign_in_callback(*link), row.callback);
        }
        // The current URL matters to callbacks alone: the posts/42 row has the window on staging
        // and still expects the web application's origin.
        EXPECT_EQ(deep_link_navigation(*link, row.current_url), row.navigation);
    }
}

TEST(DeepLinkRouting, RouteJoinsHostAndPath) {
    const std::pair<std::string, std::string> rows[] = {
        {"velto://auth/callback", "auth/callback"},
        {"velto:///a/b", "a/b"},
        {"velto://host", "host"},
        {"velto:a/b/", "a/b/"},
        {"velto://h//p", "h/p"},
        {"velto:", ""},
    };
    for (const auto& [link, route] : rows) {
        SCOPED_TRACE(link);
        // The parse result is dereferenced unchecked, so a row added here must hold a link that
        // parses.
        EXPECT_EQ(deep_link_route(*url::URL::parse(link)), route);
    }
}

// Records the window operations of a delivery.
class RecordingWindow : public oauth_loopback::WindowOps {
public:
    // The URL and the presence of the window are fixed for the whole delivery. Both recorded
    // operations go into one list, which lets a test compare their order as well as their number.
    RecordingWindow(std::optional<std::string> url, bool present = true)
        : m_url(std::move(url)), m_present(present) {}
    bool find_main() override { return m_present; }
    // Does not follow navigate(), so later links of a delivery are judged against the starting
    // address: after the move to posts/1 on the web application, the callback below still resolves
    // to staging.
    std::optional<std::string> current_url() override { return m_url; }
    void bring_forward() override { calls.push_back("bring forward"); }
    void navigate(const std::string& url) override { calls.push_back("navigate " + url); }
    std::vector<std::string> calls;

private:
    std::optional<std::string> m_url;
    bool m_present;
};

TEST(DeepLinkDelivery, BringsTheWindowForwardOnceThenNavigatesPerRoutableLinkInOrder) {
    RecordingWindow window(staging() + "/feed");
    // Braces around several strings make a JSON array. The mailto link is a valid URL of another
    // scheme, so it is skipped and the links around it are still routed.
    route_deep_links(
        json{"velto://posts/1", "mailto:a@b.c", "velto://auth/callback?c=1", "velto://posts/2"},
        window);
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"bring forward", "navigate " + web_app() + "/posts/1",
                                        "navigate " + staging() + "/auth/desktop-callback?c=1",
                                        "navigate " + web_app() + "/posts/2"}));

    // A well-formed delivery brings the window forward even when nothing in it can be routed,
    // unlike the malformed ones in the next test.
    for (const json& only_others : {json::array(), json{"https://example.com/"}}) {
        SCOPED_TRACE(only_others.dump());
        RecordingWindow w(web_app() + "/");
        route_deep_links(only_others, w);
        EXPECT_EQ(w.calls, (std::vector<std::string>{"bring forward"}));
    }
}

TEST(DeepLinkDelivery, MalformedPayloadOrNoWindowDropsTheWholeDelivery) {
    // Parentheses make a bare value and braces an array, so the third payload is a string that
    // merely contains JSON text. Several rows begin with a good link to show that one bad element
    // voids its neighbours too.
    const json payloads[] = {
        json::object({{"url", "velto://posts/1"}}),
        json("velto://posts/1"),
        json("[\"velto://posts/1\"]"),
        json(42),
        json(nullptr),
        json{1},
        json{"velto://posts/1", 2},
        json{"velto://posts/1", nullptr},
        json{"velto://posts/1", "not a url"},
        json{"velto://posts/1", ""},
        json{json{"velto://posts/1"}},
    };
    for (const auto& payload : payloads) {
        SCOPED_TRACE(payload.dump());
        RecordingWindow window(web_app() + "/");
        route_deep_links(payload, window);
        // Not even a bring-forward is allowed, so the whole payload has to be checked before the
        // window is touched.
        EXPECT_TRUE(window.calls.empty());
    }
    // A window that is not found: the payload is good, and still neither operation may be called.
    RecordingWindow absent(std::nullopt, false);
    route_deep_links(json{"velto://posts/1"}, absent);
    EXPECT_TRUE(absent.calls.empty());
}

TEST(DeepLinkDelivery, HugePayloadsAreHandled) {
    RecordingWindow window(web_app() + "/");
    json many = json::array();
    for (int i = 0; i < 2000; ++i)
        many.push_back("velto://posts/" + std::to_string(i));
    // One link with a path of 1,048,576 letters on top of the 2000 short ones, to cover length as
    // well as number.
    many.push_back("velto://p/" + std::string(1 << 20, 'a'));
    route_deep_links(many, window);
    // One bring-forward, then one navigation per link.
    ASSERT_EQ(window.calls.size(), 1u + 2001u);
    // Entry 0 is the bring-forward, so link i sits at index 1 + i, and this is the last link of
    // the loop.
    EXPECT_EQ(window.calls[1 + 1999], "navigate " + web_app() + "/posts/1999");
    // The host p becomes the first path segment. Comparing the length shows that the long path
    // arrived uncut, without printing a megabyte on failure.
    EXPECT_EQ(window.calls.back().size(), std::string("navigate ").size() + web_app().size() +
                                              std::string("/p/").size() + (1 << 20));
}

// Through the shell: the service turns launch arguments into a delivery after setup, the
// program's handler routes it, and the single-instance callback brings the window forward.
struct ShellRun {
    std::vector<kiln::headless::Operation> operations;
    // The service's current links once the run has ended; empty when no launch or hand-over
    // brought one.
    std::optional<std::vector<std::string>> current;
};

// Builds and runs a headless application with the deep-link service reading the given arguments,
// then returns what the backend recorded. The optional step runs inside setup, where a test can
// act as a later launch would.
ShellRun run_shell(std::vector<std::string> arguments,
                   std::function<void(kiln::AppHandle)> in_setup = {}) {
    auto recorder = std::make_shared<kiln::headless::Recorder>();
    auto app = kiln::Builder(std::make_unique<kiln::headless::HeadlessBackend>(recorder))
                   .plugin(kiln::deep_link::plugin(std::move(arguments)))
                   .setup([&](kiln::AppHandle handle) -> Result<void> {
                       // Registered before the test's own step, because that step may deliver
                       // links itself and the handler has to be listening by then.
                       register_deep_link_handler(handle);
                       if (in_setup)
                           in_setup(handle);
                       return {};
                   })
                   .build(kiln::program_settings(), app::access_policy());
    EXPECT_TRUE(app.has_value());
    ShellRun result;
    // A function that returns a value cannot use the ASSERT macros, so a failed build is reported
    // above and an empty result returned here.
    if (!app)
        return result;
    auto status = app->run();
    EXPECT_TRUE(status.has_value());
    if (auto links = app->handle().state<kiln::deep_link::DeepLinks>())
        result.current = links->current();
    result.operations = recorder->operations();
    return result;
}

std::vector<std::string> window_actions(const std::vector<kiln::headless::Operation>& ops) {
    std::vector<std::string> out;
    for (const auto& op : ops)
        if (op.kind == "show" || op.kind == "unminimize" || op.kind == "set_focus" ||
            op.kind == "navigate")
            out.push_back(op.arg.empty() ? op.kind : op.kind + " " + op.arg);
    return out;
}

TEST(DeepLinkService, LaunchUrlsAreCurrentAndDeliveredAfterSetup) {
    bool setup_done = false;
    auto run = run_shell({"/usr/bin/velto-desktop", "--", "velto://posts/42?ref=mail#c7",
                          "https://example.com/", "not a url", "velto:auth/callback?code=9"},
                         [&](kiln::AppHandle) { setup_done = true; });
    ASSERT_TRUE(setup_done);
    // Only velto links are picked from the arguments. The text that is no URL is passed over here,
    // whereas inside a payload it would void the delivery.
    EXPECT_EQ(run.current, (std::vector<std::string>{"velto://posts/42?ref=mail#c7",
                                                     "velto:auth/callback?code=9"}));
    EXPECT_EQ(
        window_actions(run.operations),
        (std::vector<std::string>{"show", "unminimize", "set_focus",
                                  "navigate " + web_app() + "/posts/42?ref=mail#c7",
                                  "navigate " + web_app() + "/auth/desktop-callback?code=9"}));
}

TEST(DeepLinkService, NoUrlsMeansNoDeliveryAndNoCurrent) {
    auto run = run_shell({"/usr/bin/velto-desktop", "--", "https://example.com/"});
    // No value at all, not an empty list. The window is not brought forward either, since no
    // delivery is made.
    EXPECT_EQ(run.current, std::nullopt);
    EXPECT_TRUE(window_actions(run.operations).empty());
}

TEST(SingleInstanceCallback, BringsTheMainWindowForwardUnlessLinksWillDoIt) {
    auto run = run_shell({"/usr/bin/velto-desktop"}, [](kiln::AppHandle app) {
        // No velto link among these arguments, so no delivery would follow and the callback has to
        // bring the window forward itself.
        on_second_instance(app, {"/usr/bin/velto-desktop", "--new", "https://x.example/"}, "/u");
    });
    EXPECT_EQ(window_actions(run.operations),
              (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    // With a velto link present the callback leaves the window alone, as the delivery will raise
    // it. Nothing is delivered in this run, so nothing may be recorded.
    run = run_shell({"/usr/bin/velto-desktop"}, [](kiln::AppHandle app) {
        on_second_instance(app, {"/usr/bin/velto-desktop", "velto://posts/1"}, "/home/u");
    });
    EXPECT_TRUE(window_actions(run.operations).empty());
}

// A later launch's link, the way a hand-over carries it: the callback and the delivery together
// bring the window forward once, then route the link.
TEST(SingleInstanceCallback, AHandedOverLinkBringsTheWindowForwardOnceAndNavigates) {
    const std::vector<std::string> arguments = {"/usr/bin/velto-desktop", "--", "velto://posts/7"};
    auto run = run_shell({"/usr/bin/velto-desktop"}, [&](kiln::AppHandle app) {
        on_second_instance(app, arguments, "/home/u");
        auto links = app.state<kiln::deep_link::DeepLinks>();
        ASSERT_TRUE(links);
        // The arguments pass through the same filter as at launch before they are delivered.
        links->deliver(links->urls_in(arguments));
    });
    EXPECT_EQ(window_actions(run.operations),
              (std::vector<std::string>{"show", "unminimize", "set_focus",
                                        "navigate " + web_app() + "/posts/7"}));
    // This run was launched without a link, so the value can only come from the delivery above,
    // which replaces the current links.
    EXPECT_EQ(run.current, (std::vector<std::string>{"velto://posts/7"}));
}

} // namespace
} // namespace velto::app
