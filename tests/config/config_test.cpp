#include "config/config.h"

#include "url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace velto::config {
namespace {

// Directive name -> its sources, in order.
using Directives = std::vector<std::pair<std::string, std::vector<std::string>>>;

Directives parse_policy(std::string_view policy) {
    Directives out;
    size_t start = 0;
    while (start <= policy.size()) {
        size_t end = policy.find("; ", start);
        std::istringstream words(std::string(policy.substr(start, end - start)));
        std::string name, source;
        words >> name;
        std::vector<std::string> sources;
        while (words >> source)
            sources.push_back(source);
        out.emplace_back(name, sources);
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
    return out;
}

// The policy text is a contract: the content server appends hashes to it and pages see it in
// this exact form.
TEST(ContentSecurityPolicy, IsExactForAGivenOrigin) {
    EXPECT_EQ(
        build_content_security_policy("https://app.example.test", DevelopmentOrigins::Included),
        "default-src 'self' https://app.example.test http://localhost:* http://127.0.0.1:*; "
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.example.test "
        "http://localhost:* http://127.0.0.1:*; "
        "style-src 'self' 'unsafe-inline' https://app.example.test http://localhost:* "
        "http://127.0.0.1:*; "
        "img-src 'self' data: blob: https: http:; "
        "font-src 'self' data: https: http:; "
        "connect-src 'self' https: wss: http://localhost:* http://127.0.0.1:* "
        "ws://localhost:* ws://127.0.0.1:*; "
        "frame-src 'self' https: http://localhost:* http://127.0.0.1:*; "
        "worker-src 'self' blob: http://localhost:* http://127.0.0.1:* "
        "https://app.example.test");
    // Without the development servers, their sources are gone and nothing else changes.
    EXPECT_EQ(
        build_content_security_policy("https://app.example.test", DevelopmentOrigins::Excluded),
        "default-src 'self' https://app.example.test; "
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://app.example.test; "
        "style-src 'self' 'unsafe-inline' https://app.example.test; "
        "img-src 'self' data: blob: https: http:; "
        "font-src 'self' data: https: http:; "
        "connect-src 'self' https: wss:; "
        "frame-src 'self' https:; "
        "worker-src 'self' blob: https://app.example.test");
    const auto& config = Config::get();
    EXPECT_EQ(config.content_security_policy(),
              build_content_security_policy(config.web_app_origin, config.development_origins));
}

// What the eight directives buy: code runs only from the embedded content, the web application
// and a local development server, never from an arbitrary host; inline script is only allowed
// until the content server completes script-src with hashes, after which a browser ignores
// 'unsafe-inline' and runs only the hashed scripts.
TEST(ContentSecurityPolicy, CodeComesOnlyFromKnownOrigins) {
    const std::string origin = "https://app.example.test";
    const Directives directives =
        parse_policy(build_content_security_policy(origin, DevelopmentOrigins::Included));
    std::vector<std::string> names;
    for (const auto& [name, sources] : directives)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                               "font-src", "connect-src", "frame-src",
                                               "worker-src"}));
    const std::vector<std::string> code_directives = {"default-src", "script-src", "worker-src"};
    for (const auto& [name, sources] : directives) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(sources.empty());
        EXPECT_EQ(sources.front(), "'self'");
        if (std::ranges::find(code_directives, name) == code_directives.end())
            continue;
        EXPECT_NE(std::ranges::find(sources, origin), sources.end());
        for (const auto& source : sources) {
            SCOPED_TRACE(source);
            // No scheme-wide or wildcard host source for code: that would let any site's script in.
            EXPECT_NE(source, "https:");
            EXPECT_NE(source, "http:");
            EXPECT_NE(source, "*");
            EXPECT_EQ(source.find("://*"), std::string::npos);
            // Inline script stays possible only through 'unsafe-inline', which hashes switch off.
            EXPECT_EQ(source.find("'nonce-"), std::string::npos);
            EXPECT_EQ(source.find("'sha"), std::string::npos);
        }
    }
    const auto& script = directives[1].second;
    EXPECT_NE(std::ranges::find(script, "'unsafe-inline'"), script.end());
}

TEST(Config, OneRecordWithTheMainWindow) {
    const auto& c = Config::get();
    EXPECT_EQ(&c, &Config::get()) << "materialised once";
    ASSERT_EQ(c.windows.size(), 1u);
    const auto* w = c.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w, &c.windows.front());
    EXPECT_EQ(c.window("other"), nullptr);
    EXPECT_EQ(c.window("Main"), nullptr);
    // Created at start-up from the embedded content, and it fits its own minimum size.
    EXPECT_TRUE(w->create);
    EXPECT_EQ(w->url.find("://"), std::string::npos) << "a path inside the embedded content";
    EXPECT_GE(w->width, w->min_width);
    EXPECT_GE(w->height, w->min_height);
    EXPECT_GT(w->min_width, 0);
    EXPECT_GT(w->min_height, 0);
    // The user agent is a literal of its own, not the product name and version glued together.
    EXPECT_EQ(w->user_agent, "VeltoDesktop/0.1.1");
    EXPECT_EQ(w->title_bar_style, TitleBarStyle::Overlay);
    EXPECT_TRUE(w->hidden_title && w->center && w->visible && w->focus && w->resizable &&
                w->decorations && w->closable);
    EXPECT_FALSE(w->fullscreen || w->maximized || w->always_on_top || w->javascript_disabled);
}

TEST(Config, VersionIsADottedTripleTheUpdateCheckCanCompare) {
    const std::string& version = Config::get().version;
    int parts = 0;
    size_t start = 0;
    for (;;) {
        size_t dot = version.find('.', start);
        std::string part = version.substr(start, dot - start);
        SCOPED_TRACE(part);
        EXPECT_FALSE(part.empty());
        EXPECT_TRUE(std::ranges::all_of(part, [](char ch) { return ch >= '0' && ch <= '9'; }));
        EXPECT_FALSE(part.size() > 1 && part.front() == '0') << "no leading zero";
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    EXPECT_EQ(parts, 3);
}

TEST(Config, TitleBarStyleIgnoresCase) {
    struct Row {
        const char* text;
        TitleBarStyle expected;
    } rows[] = {
        {"overlay", TitleBarStyle::Overlay},         {"Overlay", TitleBarStyle::Overlay},
        {"OVERLAY", TitleBarStyle::Overlay},         {"TRANSPARENT", TitleBarStyle::Transparent},
        {"transparent", TitleBarStyle::Transparent}, {"visible", TitleBarStyle::Visible},
        {"overlay ", TitleBarStyle::Visible},        {"", TitleBarStyle::Visible},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parse_title_bar_style(row.text), row.expected);
    }
}

// The update endpoint is one fixed https address on the update host: no query, no placeholder,
// no credentials, so every installation fetches the same manifest over TLS.
TEST(Config, UpdaterSettingsNameOneHttpsManifestAndAMinisignKey) {
    const auto& c = Config::get();
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    auto endpoint = url::URL::parse(c.updater.endpoints.front());
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->scheme(), "https");
    EXPECT_EQ(endpoint->host(), c.update_host);
    EXPECT_EQ(endpoint->pathname(), "/downloads/latest.json");
    EXPECT_TRUE(endpoint->search().empty());
    EXPECT_TRUE(endpoint->username().empty() && endpoint->password().empty());
    EXPECT_EQ(endpoint->href(), c.updater.endpoints.front()) << "already canonical";
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_TRUE(std::ranges::all_of(c.updater.pubkey, [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '/' || ch == '=';
    }));
    EXPECT_EQ(c.deep_link.schemes, (std::vector<std::string>{"velto"}));
}

// The window shell hands each service the JSON form of its section; it must say exactly what the
// typed settings say.
TEST(Config, ServiceSectionsCarryTheTypedSettings) {
    const auto& c = Config::get();
    const auto* deep_link = c.service_section("deep-link");
    ASSERT_NE(deep_link, nullptr);
    EXPECT_EQ(*deep_link, (nlohmann::json{{"desktop", {{"schemes", c.deep_link.schemes}}}}));
    const auto* updater = c.service_section("updater");
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(*updater, (nlohmann::json{{"endpoints", c.updater.endpoints},
                                        {"pubkey", c.updater.pubkey}}));
    for (const char* other : {"opener", "deep-link ", "Updater", ""}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(c.service_section(other), nullptr);
    }
}

} // namespace
} // namespace velto::config
