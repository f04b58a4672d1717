// Behaviour the rest of the program leans on, beyond what the conformance data covers: the host
// that comparisons see, the setters the sign-in hand-over uses, failure as a value, the URL pattern
// forms of the access scope, and glob labels.

#include "url/glob.h"
#include "url/url.h"
#include "url/url_pattern.h"

#include <gtest/gtest.h>

namespace velto::url {
namespace {

// The host a policy check sees must be the host the web view connects to, whatever tricks the
// text plays with credentials, backslashes, encodings and number forms.
TEST(UrlHost, ComparisonsSeeTheHostTheBrowserConnectsTo) {
    struct Row {
        const char* input;
        const char* hostname;
        const char* port;
    };
    const Row rows[] = {
        {"https://accounts.google.com@evil.example/", "evil.example", ""},
        {"https://evil.example\\@accounts.google.com/", "evil.example", ""},
        {"https://evil.example%2F@accounts.google.com/", "accounts.google.com", ""},
        {"https://ACCOUNTS.Google.COM./", "accounts.google.com.", ""},
        {"https://accounts.google.com:443/", "accounts.google.com", ""},
        {"http://accounts.google.com:443/", "accounts.google.com", "443"},
        {"https://%61ccounts.google.com/", "accounts.google.com", ""},
        {"https://0x7f.1/", "127.0.0.1", ""},
        {"https://2130706433:47443/", "127.0.0.1", "47443"},
        {"https://[0:0::1]/", "[::1]", ""},
        {"https://xn--bcher-kva.example/", "xn--bcher-kva.example", ""},
        {"https://B\xC3\xBC"
         "cher.example/",
         "xn--bcher-kva.example", ""},
        {"  https://app.example/\t", "app.example", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        auto url = URL::parse(row.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->hostname(), row.hostname);
        EXPECT_EQ(url->port(), row.port);
        EXPECT_TRUE(url->has_host());
    }
}

TEST(UrlParse, FailureIsAValue) {
    for (const char* input :
         {"", "https://", "https://exa mple.com/", "http://[::1/", "http://1.2.3.256/",
          "http://example.com:65536/", "auth/callback", "https://a%00b/"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(URL::parse(input));
        EXPECT_FALSE(URL::can_parse(input));
    }
    auto base = URL::parse("https://app.example/a/b");
    ASSERT_TRUE(base);
    EXPECT_EQ(URL::parse("../c?x#y", &*base)->href(), "https://app.example/c?x#y");
}

TEST(UrlParse, ProgramSchemeHasAnOpaquePath) {
    auto url = URL::parse("velto:auth/callback?code=abc&state=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "velto");
    EXPECT_TRUE(url->has_opaque_path());
    EXPECT_FALSE(url->has_host());
    EXPECT_EQ(url->pathname(), "auth/callback");
    EXPECT_EQ(url->query(), "code=abc&state=1");
    EXPECT_EQ(url->origin(), "null");

    auto with_host = URL::parse("velto://auth/callback?code=abc");
    ASSERT_TRUE(with_host);
    EXPECT_FALSE(with_host->has_opaque_path());
    EXPECT_EQ(with_host->hostname(), "auth");
    EXPECT_EQ(with_host->pathname(), "/callback");
}

TEST(UrlParse, ComponentAccessors) {
    auto url = URL::parse("https://user:pa%20ss@app.example:8443/p/q?a=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "pa%20ss");
    EXPECT_TRUE(url->has_credentials());
    EXPECT_EQ(url->host(), "app.example:8443");
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_EQ(url->search(), "?a=1");
    EXPECT_EQ(url->hash(), "#top");
    EXPECT_EQ(url->fragment(), "top");
    EXPECT_EQ(url->origin(), "https://app.example:8443");
    EXPECT_EQ(url->host_type(), HostType::Domain);

    auto empty_query = URL::parse("https://app.example/?#");
    ASSERT_TRUE(empty_query);
    EXPECT_TRUE(empty_query->has_query());
    EXPECT_EQ(empty_query->search(), "");
    EXPECT_TRUE(empty_query->has_fragment());
    EXPECT_EQ(empty_query->href(), "https://app.example/?#");
}

// The sign-in hand-over builds its target with these setters.
TEST(UrlSetters, PathQueryAndFragmentEncodeAsTheStandardSays) {
    auto url = URL::parse("https://app.example/some/page?old=1#old");
    ASSERT_TRUE(url);
    url->set_pathname("/auth/desktop-callback");
    url->set_search("code=a b\"c<d>&name=J\xC3\xBCrgen&quote='");
    url->set_hash("");
    EXPECT_EQ(url->href(), "https://app.example/auth/desktop-callback"
                           "?code=a%20b%22c%3Cd%3E&name=J%C3%BCrgen&quote=%27");
    EXPECT_FALSE(url->has_fragment());

    url->set_search("?leading");
    EXPECT_EQ(url->search(), "?leading");
    url->set_search("");
    EXPECT_FALSE(url->has_query());
    url->set_pathname("a b/../c");
    EXPECT_EQ(url->pathname(), "/c");
    url->set_hash("#x y");
    EXPECT_EQ(url->hash(), "#x%20y");
}

TEST(UrlSetters, RefusedChangesLeaveTheUrlAsItWas) {
    auto url = URL::parse("https://app.example/x");
    ASSERT_TRUE(url);
    const URL before = *url;
    EXPECT_FALSE(url->set_href("not a url"));
    url->set_protocol("velto"); // special to non-special is refused
    url->set_port("99999");
    url->set_host("");
    url->set_hostname("a b");
    EXPECT_EQ(*url, before);

    url->set_port("8443");
    url->set_protocol("http");
    EXPECT_EQ(url->href(), "http://app.example:8443/x");
    url->set_port("80");
    EXPECT_EQ(url->port(), "");
}

TEST(UrlPercentDecode, KeepsInvalidSequences) {
    struct Row {
        const char* input;
        std::string expected;
    };
    const Row rows[] = {
        {"a%20b", "a b"},
        {"%41%4a%4A", "AJJ"},
        {"%", "%"},
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%00", std::string(1, '\0')},
        {"%C3%BC", "\xC3\xBC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(percent_decode(row.input), row.expected);
    }
}

TEST(UrlDomainToAscii, MapsAndRejects) {
    EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                              "cher.Example"),
              "xn--bcher-kva.example");
    EXPECT_EQ(domain_to_ascii("APP.example"), "app.example");
    EXPECT_FALSE(domain_to_ascii("a%b"));
    EXPECT_FALSE(domain_to_ascii(""));
    EXPECT_FALSE(domain_to_ascii("\xE2\x80\x8D.example")); // a lone joiner
    EXPECT_FALSE(domain_to_ascii("\xFF.example"));         // not UTF-8
}

// The access scope's remote patterns.
TEST(UrlPatternScope, OriginPatternsMatchAsTheAccessScopeNeeds) {
    auto app = URLPattern::create("https://app.example/*");
    auto any_port = URLPattern::create("http://localhost:*/*");
    ASSERT_TRUE(app) << app.error().message();
    ASSERT_TRUE(any_port) << any_port.error().message();
    struct Row {
        const URLPattern* pattern;
        const char* url;
        bool matches;
    };
    const Row rows[] = {
        {&*app, "https://app.example/", true},
        {&*app, "https://app.example/deep/path?q=1#f", true},
        {&*app, "https://app.example:443/x", true},
        {&*app, "https://app.example:8443/x", false},
        {&*app, "http://app.example/x", false},
        {&*app, "https://app.example.evil.example/", false},
        {&*app, "https://evil.example/?https://app.example/", false},
        {&*app, "https://user@app.example/", true},
        {&*app, "not a url", false},
        {&*any_port, "http://localhost:1420/index.html", true},
        {&*any_port, "http://localhost/", true},
        {&*any_port, "https://localhost:1420/", false},
        {&*any_port, "http://localhost.evil.example:1420/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(row.pattern->test(row.url), row.matches);
    }
    EXPECT_EQ(app->port(), "");
    EXPECT_EQ(any_port->port(), "*");
}

TEST(UrlPatternExec, ReportsGroupsInOrder) {
    auto pattern = URLPattern::create("https://:sub.example/users/:id(\\d+)/*");
    ASSERT_TRUE(pattern) << pattern.error().message();
    auto result = pattern->exec("https://app.example/users/42/files/a.txt");
    ASSERT_TRUE(result);
    using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
    EXPECT_EQ(result->hostname.groups, (Groups{{"sub", "app"}}));
    EXPECT_EQ(result->pathname.groups, (Groups{{"id", "42"}, {"0", "files/a.txt"}}));
    EXPECT_FALSE(pattern->exec("https://app.example/users/abc/x"));
    EXPECT_TRUE(pattern->has_regexp_groups());

    auto relative = URLPattern::create("/users/:id", "https://app.example");
    ASSERT_TRUE(relative);
    EXPECT_TRUE(relative->test("https://app.example/users/7"));
    EXPECT_TRUE(relative->test("/users/7", "https://app.example"));
    EXPECT_FALSE(relative->test("https://app.example/users/7/x"));
}

TEST(UrlPatternCreate, RefusesWhatItCannotMatchFaithfully) {
    struct Row {
        const char* pattern;
        const char* message_part;
    };
    const Row rows[] = {
        {"https://a.example/(a(?<=x)y)", "Unsupported regular expression"},
        {"https://a.example/(\\p{L}+)", "Unsupported regular expression"},
        {"https://a.example/([[a-z]--[aeiou]])", "Unsupported regular expression"},
        {"https://a.example/(\\m)", "Invalid regular expression"},
        {"https://a.example/(a{)", "Invalid regular expression"},
        {"/relative/without/base", "needs a base URL"},
        {"https://a.example/:id/:id", "duplicate group name"},
        {"https://exa mple.com/", "not valid"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        auto pattern = URLPattern::create(row.pattern);
        ASSERT_FALSE(pattern);
        EXPECT_NE(pattern.error().message().find(row.message_part), std::string::npos)
            << pattern.error().message();
    }
}

// A page URL can be megabytes long (data: URLs). Wildcards and named segments match any length;
// a component that needs std::regex (a custom expression or a repeating group) gives "no match"
// past its input limit instead of exhausting the stack.
TEST(UrlPatternExec, LongInputsNeitherCrashNorMismatch) {
    const std::string url = "https://app.example/" + std::string(1 << 20, 'a');
    struct Row {
        const char* pattern;
        std::string input;
        bool matches;
    };
    const Row rows[] = {
        {"https://app.example/*", url, true},
        {"https://app.example/:first/*", url + "/x", true},
        {"https://app.example/:first/:second?", url, true},
        {"https://app.example/:first/:second", url, false},
        {"https://app.example/(a+)", url, false},
        {"https://app.example/:path+", url, false},
        {"https://app.example/(a+)", "https://app.example/aaaa", true},
        {"https://app.example/:path+", "https://app.example/a/b/c", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        auto pattern = URLPattern::create(row.pattern);
        ASSERT_TRUE(pattern) << pattern.error().message();
        EXPECT_EQ(pattern->test(row.input), row.matches);
    }
}

TEST(UrlPatternCreate, IgnoreCaseAppliesToPathSearchAndHash) {
    URLPatternInit init;
    init.protocol = "https";
    init.hostname = "app.example";
    init.pathname = "/Docs/*";
    init.search = "Q";
    init.hash = "F";
    auto folded = URLPattern::create(init, {.ignore_case = true});
    auto exact = URLPattern::create(init);
    ASSERT_TRUE(folded && exact);
    EXPECT_TRUE(folded->test("https://APP.example/docs/x?q#f"));
    EXPECT_FALSE(exact->test("https://app.example/docs/x?Q#F"));
    EXPECT_TRUE(exact->test("https://app.example/Docs/x?Q#F"));
}

TEST(Glob, MatchesLabels) {
    struct Row {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Row rows[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"*", "", true},
        {"*", "anything/at/all", true},
        {"main*", "main-settings", true},
        {"*-view", "main-view", true},
        {"*-view", "main-view-2", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"m?in", "main", true},
        {"m?in", "min", false},
        {"?", "\xC3\xBC", true}, // one character, two bytes
        // A byte that starts no well-formed sequence is one character of its own.
        {"?", "\xE2\x82", false},
        {"??", "\xE2\x82", true},
        {"?", "\xC0\x80", false}, // overlong NUL: two stray bytes, not one character
        {"a\xFF", "a\xFF", true},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        {"w[0-9]", "w7", true},
        {"w[0-9]", "wx", false},
        {"w[!0-9]", "wx", true},
        {"w[^0-9]", "w7", false},
        {"[]x]", "]", true},
        {"[a-]", "-", true},
        {"w[", "w[", true},
        {"w[abc", "wa", false},
        {"a/b", "a/b", true},
        {"a*", "a/b/c", true},
        {"", "", true},
        {"", "x", false},
        {"**", "x", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.text);
        EXPECT_EQ(glob_match(row.pattern, row.text), row.matches);
    }
}

} // namespace
} // namespace velto::url
