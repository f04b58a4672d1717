// Where links the window cannot show and requests for new windows go, as pure rules and through
// the velto-nav plugin's hooks with a recording desktop behind the opener.

#include "../kiln/program_settings.h"
#include "config/config.h"
#include "kiln/builder.h"
#include "kiln/headless/headless_backend.h"
#include "kiln/plugins/opener/opener.h"
#include "app/page_routing.h"
#include "app/velto_nav_plugin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::app {
namespace {

// The page's URLs are checked on two levels: the first two tests call the routing functions
// directly on tables of URLs, and the last sends requests through a built application and compares
// both the answer and what was launched. This list is the set of application sites given to
// route_new_window; the plugin test takes its origin from the configuration instead.
const std::vector<std::string> origins = {"https://app.velto.io", "https://staging.velto.io"};

// route_scheme receives the URL alone, without the origins, so http and https pass here whatever
// the host. The choice by host shows up in the plugin test, where a navigation to
// accounts.google.com is denied and launched outside.
TEST(PageRouting, SchemesInTheWindow) {
    struct Row {
        const char* url;
        SchemeRoute route;
    };
    // The upper-case MAILTO row pins that schemes compare without regard to case. An unlisted
    // scheme such as slack is refused rather than handed to the desktop.
    const Row rows[] = {
        {"https://app.velto.io/x", SchemeRoute::Follow},
        {"http://example.com/", SchemeRoute::Follow},
        {"kiln://localhost/index.html", SchemeRoute::Follow},
        {"about:blank", SchemeRoute::Follow},
        {"data:text/html,x", SchemeRoute::Follow},
        {"blob:https://app.velto.io/5d1e", SchemeRoute::Follow},
        {"mailto:someone@example.com?subject=Hi", SchemeRoute::SchemeHandler},
        {"MAILTO:someone@example.com", SchemeRoute::SchemeHandler},
        {"tel:+15551234", SchemeRoute::SchemeHandler},
        {"velto://auth/callback?code=1", SchemeRoute::Refuse},
        {"slack://open", SchemeRoute::Refuse},
        {"ms-word:ofe|u|https://x", SchemeRoute::Refuse},
        {"javascript:alert(1)", SchemeRoute::Refuse},
        // Not a URL at all: the web view's own business, as before.
        {"not a url", SchemeRoute::Follow},
    };
    for (const auto& row : rows) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what names the failing
        // row.
        SCOPED_TRACE(row.url);
        EXPECT_EQ(route_scheme(row.url), row.route);
    }
}

TEST(PageRouting, NewWindows) {
    struct Row {
        const char* url;
        NewWindowRoute route;
    };
    const Row rows[] = {
        {"", NewWindowRoute::ChildWindow},
        {"about:blank", NewWindowRoute::ChildWindow},
        {"https://app.velto.io/share?id=1", NewWindowRoute::ChildWindow},
        {"https://staging.velto.io/", NewWindowRoute::ChildWindow},
        {"blob:https://app.velto.io/5d1e", NewWindowRoute::ChildWindow},
        // Identity providers go to the browser as they do from the window itself; so does any
        // other site, and the application on another scheme or port is another site.
        {"https://accounts.google.com/o/oauth2/v2/auth?x=1", NewWindowRoute::DefaultBrowser},
        {"http://accounts.google.com/", NewWindowRoute::DefaultBrowser},
        {"https://www.linkedin.com/sharing/share-offsite/?url=x", NewWindowRoute::DefaultBrowser},
        {"https://example.com/", NewWindowRoute::DefaultBrowser},
        {"http://app.velto.io/", NewWindowRoute::DefaultBrowser},
        {"https://app.velto.io:8443/", NewWindowRoute::DefaultBrowser},
        {"mailto:a@example.com", NewWindowRoute::SchemeHandler},
        {"tel:+15551234", NewWindowRoute::SchemeHandler},
        {"blob:https://example.com/5d1e", NewWindowRoute::Refuse},
        {"kiln://localhost/index.html", NewWindowRoute::Refuse},
        {"data:text/html,<script>opener.x()</script>", NewWindowRoute::Refuse},
        {"file:///etc/passwd", NewWindowRoute::Refuse},
        {"velto://posts/1", NewWindowRoute::Refuse},
        {"javascript:alert(1)", NewWindowRoute::Refuse},
        {"not a url", NewWindowRoute::Refuse},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(route_new_window(row.url, origins), row.route);
    }
}

// The plugin's hooks, asked by the core of a headless application whose opener launches into a
// list.
struct Recorded {
    std::vector<std::string> launched;
    // A run overwrites just one of the two decisions, the one chosen by new_window; the other
    // keeps its zero value and says nothing about the plugin.
    kiln::NavigationDecision navigation{};
    kiln::NewWindowDecision new_window{};
};

// Builds and runs a fresh application for one request, so launches from one row cannot leak into
// the next.
Recorded through_plugin(const std::string& url, bool new_window) {
    Recorded out;
    // The first function records the URI and reports success; the second reports success without
    // recording, so a call to it leaves no trace in launched. Done may be empty, hence the checks.
    kiln::opener::SystemOpener desktop{
        [&out](const std::string& uri, kiln::opener::Done done) {
            out.launched.push_back(uri);
            if (done)
                done(Result<void>{});
        },
        [](const std::string&, kiln::opener::Done done) {
            if (done)
                done(Result<void>{});
        },
    };
    auto recorder = std::make_shared<kiln::headless::Recorder>();
    auto backend = std::make_unique<kiln::headless::HeadlessBackend>(recorder);
    // Taken before the unique_ptr moves into the builder; the move leaves the object at the same
    // address, so the setup step can still send requests through it.
    auto* raw_backend = backend.get();
    kiln::Builder builder(std::move(backend));
    builder.plugin(kiln::opener::plugin(desktop));
    builder.plugin(velto_nav_plugin());
    builder.setup([&](kiln::AppHandle) -> Result<void> {
        if (new_window)
            out.new_window = raw_backend->request_new_window("main", url);
        else
            out.navigation = raw_backend->request_navigation("main", url);
        return {};
    });
    auto built = builder.build(kiln::program_settings(), app::access_policy());
    // A fatal ASSERT needs a function returning void, so this expectation is paired with the check
    // below, which keeps a failed build from being run.
    EXPECT_TRUE(built) << built.error().message();
    if (built) {
        auto status = built->run();
        EXPECT_TRUE(status);
    }
    return out;
}

TEST(PageRouting, PluginHandsOverOnceAndKeepsThePage) {
    const std::string app = config::Config::get().web_app_origin;
    struct Row {
        std::string url;
        bool new_window;
        bool allowed; // navigation allowed, or a second window opened
        std::vector<std::string> launched;
    };
    // A refused URL has allowed false and an empty list, while a handed-over one has allowed false
    // and one entry. The space in "a b" must arrive as %20, and the %20 already in the mailto
    // subject must not be encoded again.
    const std::vector<Row> rows = {
        {"mailto:someone@example.com?subject=Hi%20there",
         false,
         false,
         {"mailto:someone@example.com?subject=Hi%20there"}},
        {"tel:+15551234", false, false, {"tel:+15551234"}},
        {"slack://open", false, false, {}},
        {app + "/feed", false, true, {}},
        {"https://accounts.google.com/o?x=1", false, false, {"https://accounts.google.com/o?x=1"}},
        {app + "/share", true, true, {}},
        {"about:blank", true, true, {}},
        {"https://example.com/a b", true, false, {"https://example.com/a%20b"}},
        {"https://accounts.google.com/o?x=1", true, false, {"https://accounts.google.com/o?x=1"}},
        {"mailto:a@example.com", true, false, {"mailto:a@example.com"}},
        {"file:///etc/passwd", true, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url + (row.new_window ? " (new window)" : ""));
        const Recorded got = through_plugin(row.url, row.new_window);
        if (row.new_window)
            EXPECT_EQ(got.new_window == kiln::NewWindowDecision::ChildWindow, row.allowed);
        else
            EXPECT_EQ(got.navigation == kiln::NavigationDecision::Allow, row.allowed);
        // Comparing whole lists also catches a URL launched twice.
        EXPECT_EQ(got.launched, row.launched);
    }
}

} // namespace
} // namespace velto::app
