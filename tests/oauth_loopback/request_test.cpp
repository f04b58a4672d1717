// The listener's answer to one request and the desktop-callback target rule, without sockets.

#include "config/config.h"
#include "fake_window.h"
#include "oauth_loopback/callback_target.h"
#include "oauth_loopback/request.h"

#include <gtest/gtest.h>

namespace velto::oauth_loopback {
namespace {

using testing::FakeWindow;

const std::string& web_app() {
    return config::Config::get().web_app_origin;
}
const std::string& staging() {
    return config::Config::get().staging_origin;
}

TEST(LoopbackResponses, AreByteExact) {
    EXPECT_EQ(not_found_response.size(), 64u);
    EXPECT_EQ(signed_in_body.size(), 282u);
    EXPECT_EQ(almost_there_body.size(), 225u);
    EXPECT_EQ(page_response(signed_in_body).size(), 381u);
    EXPECT_EQ(page_response(almost_there_body).size(), 324u);
    EXPECT_EQ(page_response("abc"), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                    "Content-Length: 3\r\nConnection: close\r\n\r\nabc");
}

TEST(LoopbackUtf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    struct Row {
        std::string in, out;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},         // overlong: each byte on its own
        {"\xED\xA0\x80", r + r + r}, // surrogate
        {"\xF0\x9F\x98", r},         // truncated at the end: one maximal subpart
        {"\xE2\x82"
         "A",
         r + "A"},                           // broken by an ASCII byte, which survives
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.in));
        EXPECT_EQ(decode_utf8_lossy(row.in), row.out);
    }
}

enum class Page { NotFound, SignedIn, AlmostThere };

struct RequestRow {
    std::string request;
    std::optional<std::string> current_url;
    Page page;
    std::optional<std::string> target;
};

TEST(LoopbackRequest, RequestLineDecidesResponseAndTarget) {
    const std::string home = web_app() + "/home";
    const std::string cb = web_app() + "/auth/desktop-callback";
    const std::string big_query(16 * 1024, 'q');
    // A local development server is the application's only in a build that includes them.
    const bool development =
        config::Config::get().development_origins == config::DevelopmentOrigins::Included;
    const RequestRow rows[] = {
        {"GET /oauth/callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", home,
         Page::SignedIn, cb + "?code=abc&state=xyz"},
        {"POST /oauth/callback?code=1 HTTP/1.1\r\n\r\n", home, Page::SignedIn, cb + "?code=1"},
        {"GET /oauth/callback HTTP/1.1\r\n", home, Page::SignedIn, cb},
        {"GET /oauth/callback? HTTP/1.1\r\n", home, Page::SignedIn, cb},
        {"GET /oauth/callback/x?a=1 HTTP/1.1", home, Page::SignedIn, cb + "?a=1"},
        {"GET /oauth/callbackX HTTP/1.1", home, Page::SignedIn, cb},
        {"GET /oauth/callback?a=1?b=2 HTTP/1.1", home, Page::SignedIn, cb + "?a=1?b=2"},
        {"GET\t/oauth/callback?a=1\tHTTP/1.1", home, Page::SignedIn, cb + "?a=1"},
        {"  GET    /oauth/callback?a=1     HTTP/1.1  ", home, Page::SignedIn, cb + "?a=1"},
        {"GET\xE3\x80\x80/oauth/callback?a=1", home, Page::SignedIn, cb + "?a=1"}, // U+3000
        {"GET /oauth/callback?a\xC2\xA0"
         "b HTTP/1.1",
         home, Page::SignedIn, cb + "?a"}, // NBSP
        {"GET /oauth/callback?a=1\r\nX: /oauth/callback?b=2", home, Page::SignedIn, cb + "?a=1"},
        {"GET /oauth/callback", home, Page::SignedIn, cb},
        // Outside the query set: percent-encoded by the setter; invalid UTF-8 arrives as U+FFFD.
        {"GET /oauth/callback?a=\"<\xC3\xA9>'` HTTP/1.1", home, Page::SignedIn,
         cb + "?a=%22%3C%C3%A9%3E%27`"},
        {"GET /oauth/callback?a=\xFF HTTP/1.1", home, Page::SignedIn, cb + "?a=%EF%BF%BD"},
        {std::string("GET /oauth/callback?a\0b HTTP/1.1", 32), home, Page::SignedIn, cb + "?a%00b"},
        {"GET /oauth/callback?" + big_query + " HTTP/1.1", home, Page::SignedIn,
         cb + "?" + big_query},
        // The window decides the origin.
        {"GET /oauth/callback?a=1 HTTP/1.1", staging() + "/feed", Page::SignedIn,
         staging() + "/auth/desktop-callback?a=1"},
        {"GET /oauth/callback?a=1 HTTP/1.1", "http://localhost:1420/",
         development ? Page::SignedIn : Page::AlmostThere,
         development ? std::optional<std::string>("http://localhost:1420/auth/desktop-callback?a=1")
                     : std::nullopt},
        // The start page or the offline card: the window is on its way to the web application,
        // which is where the code must go; the start page has no callback route.
        {"GET /oauth/callback?a=1 HTTP/1.1", "kiln://localhost/index.html", Page::SignedIn,
         cb + "?a=1"},
        {"GET /oauth/callback?a=1 HTTP/1.1",
         "kiln://localhost/index.html?retry=" + web_app() + "%2Ffeed", Page::SignedIn, cb + "?a=1"},
        {"GET /oauth/callback?a=1 HTTP/1.1", "https://accounts.example.com/signin",
         Page::AlmostThere, std::nullopt},
        {"GET /oauth/callback?a=1 HTTP/1.1", std::nullopt, Page::AlmostThere, std::nullopt},
        // Not the callback.
        {"GET /OAUTH/callback HTTP/1.1", home, Page::NotFound, std::nullopt},
        {"GET /favicon.ico HTTP/1.1", home, Page::NotFound, std::nullopt},
        {"GET /oauth/callbac HTTP/1.1", home, Page::NotFound, std::nullopt},
        {"GET http://127.0.0.1:47821/oauth/callback?a=1 HTTP/1.1", home, Page::NotFound,
         std::nullopt},
        {"/oauth/callback", home, Page::NotFound, std::nullopt},
        {"GET", home, Page::NotFound, std::nullopt},
        {"GET\n/oauth/callback", home, Page::NotFound, std::nullopt},
        {"\r\n", home, Page::NotFound, std::nullopt},
        {" \t ", home, Page::NotFound, std::nullopt},
        {std::string("\0\0\0\0", 4), home, Page::NotFound, std::nullopt},
        {"\xFF\xFE /oauth/callback?x", home, Page::SignedIn, cb + "?x"},
        {"GET \xFF/oauth/callback", home, Page::NotFound, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.request.substr(0, 80)));
        FakeWindow window(row.current_url);
        Handling handling = handle_request(row.request, window, testing::configured_origins());
        switch (row.page) {
        case Page::NotFound:
            EXPECT_EQ(handling.response, not_found_response);
            // A request that is not the callback never touches the window, not even to read it.
            EXPECT_TRUE(window.calls().empty());
            break;
        case Page::SignedIn:
            EXPECT_EQ(handling.response, page_response(signed_in_body));
            break;
        case Page::AlmostThere:
            EXPECT_EQ(handling.response, page_response(almost_there_body));
            break;
        }
        EXPECT_EQ(handling.target, row.target);
        EXPECT_TRUE(window.actions().empty());
    }
}

struct TargetRow {
    std::optional<std::string> current_url;
    std::optional<std::string> query;
    Fallback fallback;
    std::optional<std::string> target;
};

TEST(DesktopCallbackTarget, OriginQueryAndFallback) {
    const std::string cb = web_app() + "/auth/desktop-callback";
    const TargetRow rows[] = {
        {web_app() + "/home?x=1#frag", "code=1", Fallback::None, cb + "?code=1"},
        {staging() + "/feed", "q", Fallback::WebAppOrigin, staging() + "/auth/desktop-callback?q"},
        // The program's own page hands over to the web application, with or without fallback.
        {"kiln://localhost/index.html", "a=1", Fallback::None, cb + "?a=1"},
        {"kiln://localhost/index.html?retry=x", "a=1", Fallback::WebAppOrigin, cb + "?a=1"},
        {"kiln://localhost/auth/desktop-callback?a=1", "b=2", Fallback::None, cb + "?b=2"},
        {"kiln://elsewhere/index.html", "a=1", Fallback::None, std::nullopt},
        // Unrecognised or unknown: nothing, or the web application origin.
        {"https://accounts.example.com/", "a=1", Fallback::None, std::nullopt},
        {"https://accounts.example.com/", "a=1", Fallback::WebAppOrigin, cb + "?a=1"},
        {"https://localhost.example.com/", "a=1", Fallback::WebAppOrigin, cb + "?a=1"},
        {"https://127.0.0.1.example.com/", std::nullopt, Fallback::None, std::nullopt},
        {"https://[::1]/", std::nullopt, Fallback::None, std::nullopt},
        {"file:///home/u/page.html", std::nullopt, Fallback::None, std::nullopt},
        {"about:blank", std::nullopt, Fallback::WebAppOrigin, cb},
        {"not a url", std::nullopt, Fallback::WebAppOrigin, cb},
        {std::nullopt, std::nullopt, Fallback::None, std::nullopt},
        {std::nullopt, "a=1", Fallback::WebAppOrigin, cb + "?a=1"},
        // The query: empty keeps the "?", none has none, a leading "?" is kept, outside the
        // query set is percent-encoded, a "#" cannot start a fragment.
        {web_app() + "/", "", Fallback::None, cb + "?"},
        {web_app() + "/", "?a", Fallback::None, cb + "??a"},
        {web_app() + "/", "a b\"<>\xC3\xA9", Fallback::None, cb + "?a%20b%22%3C%3E%C3%A9"},
        {web_app() + "/", "a#b", Fallback::None, cb + "?a%23b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.current_url.value_or("(none)") + " | " + row.query.value_or("(none)"));
        EXPECT_EQ(desktop_callback_target(row.current_url, row.query, row.fallback,
                                          testing::configured_origins()), row.target);
    }
}

// Which pages count as the application's for a hand-over, with the setting given explicitly: a
// build without development origins never hands a code to a page another local user may serve.
TEST(DesktopCallbackTarget, RecognisedOriginsWithAndWithoutDevelopmentServers) {
    using config::DevelopmentOrigins;
    const HandOverOrigins release{"https://app.example.test", "https://staging.example.test",
                                  DevelopmentOrigins::Excluded};
    const HandOverOrigins development{"https://app.example.test", "https://staging.example.test",
                                      DevelopmentOrigins::Included};
    // A test build's web application on a loopback port, without development servers.
    const HandOverOrigins loopback_app{"https://127.0.0.1:47443", "https://127.0.0.1:47444",
                                       DevelopmentOrigins::Excluded};
    struct Row {
        const HandOverOrigins* origins;
        std::string current_url;
        std::optional<std::string> origin; // nullopt: not recognised
    };
    const Row rows[] = {
        {&release, "https://app.example.test/home", "https://app.example.test"},
        {&release, "https://app.example.test:443/", "https://app.example.test"},
        {&release, "https://user:secret@staging.example.test/x", "https://staging.example.test"},
        {&release, "https://APP.example.test/", "https://app.example.test"},
        // The configured host, but another server or no TLS.
        {&release, "https://app.example.test:8443/", std::nullopt},
        {&release, "http://app.example.test/", std::nullopt},
        {&release, "velto://app.example.test/", std::nullopt},
        // Local servers: never in a build without development origins.
        {&release, "http://localhost:1420/", std::nullopt},
        {&release, "http://127.0.0.1:5173/index.html", std::nullopt},
        {&release, "http://127.0.0.1/", std::nullopt},
        {&release, "https://localhost/", std::nullopt},
        {&development, "http://localhost:1420/", "http://localhost:1420"},
        {&development, "http://127.0.0.1:5173/index.html", "http://127.0.0.1:5173"},
        {&development, "http://127.0.0.1:80/", "http://127.0.0.1"},
        {&development, "http://LocalHost:3000/", "http://localhost:3000"},
        {&development, "https://app.example.test/", "https://app.example.test"},
        // Only plain http on exactly those hosts.
        {&development, "https://localhost:8080/", std::nullopt},
        {&development, "ws://localhost:1420/", std::nullopt},
        {&development, "velto://localhost/x", std::nullopt},
        {&development, "http://localhost.evil.test:1420/", std::nullopt},
        {&development, "http://[::1]:1420/", std::nullopt},
        {&development, "http://127.0.0.2:1420/", std::nullopt},
        // The configured origin on loopback is recognised, other loopback servers are not.
        {&loopback_app, "https://127.0.0.1:47443/feed", "https://127.0.0.1:47443"},
        {&loopback_app, "https://127.0.0.1:47444/", "https://127.0.0.1:47444"},
        {&loopback_app, "https://127.0.0.1:47445/", std::nullopt},
        {&loopback_app, "http://127.0.0.1:47443/", std::nullopt},
        {&loopback_app, "http://localhost:1420/", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.current_url);
        EXPECT_EQ(recognised_origin(row.current_url, *row.origins), row.origin);
        const auto target =
            desktop_callback_target(row.current_url, "code=1", Fallback::None, *row.origins);
        EXPECT_EQ(target, row.origin ? std::optional<std::string>(*row.origin +
                                                                  "/auth/desktop-callback?code=1")
                                     : std::nullopt);
    }
    // The program's own page is no origin of the application's, but hands over to the web
    // application in every build.
    for (const auto* origins : {&release, &development, &loopback_app}) {
        SCOPED_TRACE(origins->web_app);
        EXPECT_EQ(recognised_origin("kiln://localhost/index.html", *origins), std::nullopt);
        EXPECT_EQ(desktop_callback_target("kiln://localhost/index.html", "code=1", Fallback::None,
                                          *origins),
                  origins->web_app + "/auth/desktop-callback?code=1");
    }
}

// The build's own table follows its setting.
TEST(DesktopCallbackTarget, ConfiguredOriginsFollowTheBuildSetting) {
    const auto& config = config::Config::get();
    const auto& configured = testing::configured_origins();
    EXPECT_EQ(configured.web_app, config.web_app_origin);
    EXPECT_EQ(configured.staging, config.staging_origin);
    EXPECT_EQ(configured.development, config.development_origins);
    const bool development = config.development_origins == config::DevelopmentOrigins::Included;
    EXPECT_EQ(recognised_origin("http://localhost:1420/", configured).has_value(), development);
}

} // namespace
} // namespace velto::oauth_loopback
