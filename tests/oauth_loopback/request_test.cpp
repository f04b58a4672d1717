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
        {"GET /oauth/callback?a=1 HTTP/1.1", "http://localhost:1420/", Page::SignedIn,
         "http://localhost:1420/auth/desktop-callback?a=1"},
        {"GET /oauth/callback?a=1 HTTP/1.1", "kiln://localhost/index.html", Page::SignedIn,
         "kiln://localhost/auth/desktop-callback?a=1"},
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
        Handling handling = handle_request(row.request, window);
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
        {"kiln://localhost/index.html", "a=1", Fallback::None,
         "kiln://localhost/auth/desktop-callback?a=1"},
        {"http://localhost:1420/", "a=1", Fallback::None,
         "http://localhost:1420/auth/desktop-callback?a=1"},
        // Any scheme with a recognised host; default ports are dropped by the parser.
        {"velto://localhost/x", std::nullopt, Fallback::None,
         "velto://localhost/auth/desktop-callback"},
        {"https://127.0.0.1:443/", std::nullopt, Fallback::None,
         "https://127.0.0.1/auth/desktop-callback"},
        {"http://127.0.0.1:80/", std::nullopt, Fallback::None,
         "http://127.0.0.1/auth/desktop-callback"},
        {"https://LocalHost/", std::nullopt, Fallback::None,
         "https://localhost/auth/desktop-callback"},
        {"https://user:secret@localhost:8080/", std::nullopt, Fallback::None,
         "https://localhost:8080/auth/desktop-callback"},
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
        EXPECT_EQ(desktop_callback_target(row.current_url, row.query, row.fallback), row.target);
    }
}

} // namespace
} // namespace velto::oauth_loopback
