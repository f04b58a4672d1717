#include "app/navigation_policy.h"

#include "config/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::app {
namespace {

// expected_browser_url empty: the navigation stays in the window.
struct Row {
    std::string input;
    std::string expected_browser_url;
};

void check(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        std::vector<std::string> opened;
        const kiln::NavigationDecision action =
            navigation_decision(row.input, [&](const std::string& url) { opened.push_back(url); });
        if (row.expected_browser_url.empty()) {
            EXPECT_EQ(action, kiln::NavigationDecision::Allow);
            EXPECT_TRUE(opened.empty());
        } else {
            EXPECT_EQ(action, kiln::NavigationDecision::Deny);
            EXPECT_EQ(opened, std::vector<std::string>{row.expected_browser_url});
        }
    }
}

TEST(NavigationPolicy, ListedHostsGoToTheBrowser) {
    check({
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x&redirect_uri=http%3A%2F%2F127."
         "0.0.1%3A47821%2Foauth%2Fcallback#frag",
         "https://accounts.google.com/o/oauth2/v2/auth?client_id=x&redirect_uri=http%3A%2F%2F127."
         "0.0.1%3A47821%2Foauth%2Fcallback#frag"},
        {"https://mail.google.com/", "https://mail.google.com/"},
        {"https://a.b.google.com/x", "https://a.b.google.com/x"},
        {"https://login.live.com/oauth20_authorize.srf",
         "https://login.live.com/oauth20_authorize.srf"},
        {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"},
        {"https://login.microsoft.com/", "https://login.microsoft.com/"},
        {"https://linkedin.com/", "https://linkedin.com/"},
        {"https://www.linkedin.com/oauth/v2/authorization?x=1",
         "https://www.linkedin.com/oauth/v2/authorization?x=1"},
        {"https://de.linkedin.com/", "https://de.linkedin.com/"},
        {"https://abcdefgh.supabase.co/auth/v1/authorize?provider=google",
         "https://abcdefgh.supabase.co/auth/v1/authorize?provider=google"},
        // Capitals anywhere in the host; the parser lower-cases domains.
        {"HTTPS://ACCOUNTS.GOOGLE.COM/Path?Q=A", "https://accounts.google.com/Path?Q=A"},
        {"https://Login.MicrosoftOnline.com/", "https://login.microsoftonline.com/"},
        {"https://WWW.LinkedIn.COM", "https://www.linkedin.com/"},
        // Only the host decides: scheme and port do not.
        {"http://accounts.google.com/", "http://accounts.google.com/"},
        {"https://accounts.google.com:8443/x", "https://accounts.google.com:8443/x"},
        {"https://accounts.google.com:443/", "https://accounts.google.com/"},
        {"http://project.supabase.co:80/a", "http://project.supabase.co/a"},
    });
}

TEST(NavigationPolicy, EverythingElseStays) {
    const std::string origin = config::Config::get().web_app_origin;
    check({
        // Bare domains of the suffix rows have no exact row.
        {"https://google.com/", ""},
        {"https://supabase.co/", ""},
        // Same letters without the dot before them.
        {"https://evilgoogle.com/", ""},
        {"https://notlinkedin.com/", ""},
        {"https://xsupabase.co/", ""},
        {"https://accounts-google.com/", ""},
        // Exact rows do not match their subdomains or parents.
        {"https://sub.login.live.com/", ""},
        {"https://live.com/", ""},
        {"https://microsoftonline.com/", ""},
        {"https://www.microsoft.com/", ""},
        // A trailing dot makes a different host string.
        {"https://accounts.google.com./", ""},
        {"https://linkedin.com./", ""},
        {"https://x.supabase.co./", ""},
        // Addresses, the start page and the web application.
        {"https://142.250.74.78/", ""},
        {"https://[2a00:1450:4001::200e]/", ""},
        {"http://127.0.0.1:47821/oauth/callback?code=1", ""},
        {"kiln://localhost/index.html", ""},
        {origin + "/", ""},
        {origin + "/auth/desktop-callback?code=1", ""},
        {"https://app.velto.io/dashboard", ""},
        // No host, or the empty host.
        {"data:text/html,<a href=https://accounts.google.com>x</a>", ""},
        {"about:blank", ""},
        {"mailto:someone@accounts.google.com", ""},
        {"javascript:location='https://accounts.google.com'", ""},
        {"blob:https://accounts.google.com/0b7c7d52-1f1f-4c43-a35d-3c3a5e2e1e11", ""},
        {"file:///etc/passwd", ""},
        {"velto:auth/callback?x=1", ""},
        // Text that does not parse has no host.
        {"", ""},
        {"not a url", ""},
        {"https://accounts.google.com%00.evil.test/", ""},
    });
}

// The decision must read the host exactly as the web view's parser does; each row is a way to
// make a URL look like, or hide, a listed host.
TEST(NavigationPolicy, ParserConfusion) {
    check({
        {"https://accounts.google.com@evil.test/", ""},
        {"https://accounts.google.com:pw@evil.test/", ""},
        {"https://evil.test/accounts.google.com", ""},
        {"https://evil.test/?next=https://accounts.google.com/", ""},
        {"https://evil.test#accounts.google.com", ""},
        {"https://accounts.google.com.evil.test/", ""},
        {"https://evil.test\\@accounts.google.com/", ""},
        {"https://evil.test@accounts.google.com/", "https://evil.test@accounts.google.com/"},
        {"https://accounts.google.com\\.evil.test/", "https://accounts.google.com/.evil.test/"},
        {"https://accounts.google.com?.evil.test/", "https://accounts.google.com/?.evil.test/"},
        // Percent-encoded hosts are decoded before the domain rules apply.
        {"https://accounts%2Egoogle%2Ecom/", "https://accounts.google.com/"},
        {"https://%61ccounts.google.com/", "https://accounts.google.com/"},
        {"https://accounts.google.com%2Eevil.test/", ""},
        // Unicode hosts: mapped by UTS #46 first, then compared as ASCII.
        {"https://\xEF\xBD\x81\xEF\xBD\x83\xEF\xBD\x83ounts.google.com/",
         "https://accounts.google.com/"}, // fullwidth "acc"
        {"https://ACCOUNTS.GOOGLE\xE3\x80\x82"
         "COM/",
         "https://accounts.google.com/"},            // U+3002
        {"https://accounts.googl\xC3\xA9.com/", ""}, // accounts.xn--googl-fsa.com
        {"https://xn--googl-fsa.com/", ""},
        {"https://\xE2\x84\xAA.supabase.co/", "https://k.supabase.co/"}, // Kelvin sign
        // Blanks and controls that the parser strips or removes.
        {"  https://accounts.google.com/ ", "https://accounts.google.com/"},
        {"https://accounts.goo\tgle.com/", "https://accounts.google.com/"},
        {"https://accounts.goo\ngle.com/", "https://accounts.google.com/"},
        // Numeric hosts are IPv4 addresses, never names.
        {"https://0x7f.1/", ""},
        // A non-special URL keeps its host opaque and its case; only ASCII letters are folded.
        {"foo://ACCOUNTS.GOOGLE.COM/x", "foo://ACCOUNTS.GOOGLE.COM/x"},
        {"foo://accounts.google.com/", "foo://accounts.google.com/"},
    });
}

TEST(NavigationPolicy, HostTable) {
    const std::vector<std::pair<SignInHostMatch, std::string_view>> expected = {
        {SignInHostMatch::Exact, "accounts.google.com"},
        {SignInHostMatch::Suffix, ".google.com"},
        {SignInHostMatch::Exact, "login.live.com"},
        {SignInHostMatch::Exact, "login.microsoftonline.com"},
        {SignInHostMatch::Exact, "login.microsoft.com"},
        {SignInHostMatch::Exact, "linkedin.com"},
        {SignInHostMatch::Exact, "www.linkedin.com"},
        {SignInHostMatch::Suffix, ".linkedin.com"},
        {SignInHostMatch::Suffix, ".supabase.co"},
    };
    std::vector<std::pair<SignInHostMatch, std::string_view>> actual;
    for (const auto& row : external_sign_in_hosts())
        actual.emplace_back(row.match, row.host);
    EXPECT_EQ(actual, expected);

    // Folding is ASCII only: a non-ASCII letter that folds to an ASCII one elsewhere stays.
    EXPECT_TRUE(is_external_sign_in_host("ACCOUNTS.Google.COM"));
    EXPECT_FALSE(is_external_sign_in_host("accounts.google.co\xE2\x84\xAA"));
    EXPECT_FALSE(is_external_sign_in_host(""));
    EXPECT_FALSE(is_external_sign_in_host("google.com"));
}

TEST(NavigationPolicy, AFailingBrowserLaunchStillDenies) {
    bool asked = false;
    const auto action =
        navigation_decision("https://accounts.google.com/", [&](const std::string&) {
            asked = true;
            // The opener reports nothing; a launcher that cannot start returns like any other.
        });
    EXPECT_TRUE(asked);
    EXPECT_EQ(action, kiln::NavigationDecision::Deny);
    // No opener at all: still denied.
    EXPECT_EQ(navigation_decision("https://accounts.google.com/", nullptr), kiln::NavigationDecision::Deny);
}

} // namespace
} // namespace velto::app
