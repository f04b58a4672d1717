#include "app/navigation_policy.h"

#include "base/ascii.h"

#include <algorithm>

namespace velto::app {

namespace {

constexpr SignInHost sign_in_hosts[] = {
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

} // namespace

std::span<const SignInHost> external_sign_in_hosts() {
    return sign_in_hosts;
}

bool is_external_sign_in_host(std::string_view host) {
    const std::string lower = ascii_lowercase(host);
    return std::ranges::any_of(sign_in_hosts, [&](const SignInHost& row) {
        return row.match == SignInHostMatch::Exact ? lower == row.host : lower.ends_with(row.host);
    });
}

NavigationRuling rule_on_navigation(const url::URL& url) {
    // 1. A URL without a host (data:, about:, mailto:, blob:) stays.
    if (!url.has_host())
        return {};
    // 2. The host alone, as serialised; the port is not part of it. The empty host (file:///)
    //    stays.
    const std::string host = url.hostname();
    if (host.empty())
        return {};
    // 3.-4. Case-folded comparison against the table.
    if (!is_external_sign_in_host(host))
        return {};
    // 5. External: the whole serialised URL goes to the browser.
    return {kiln::NavigationDecision::Deny, url.href()};
}

kiln::NavigationDecision navigation_decision(std::string_view text,
                                             const OpenInBrowser& open_in_browser) {
    const auto url = url::URL::parse(text);
    if (!url)
        return kiln::NavigationDecision::Allow;
    NavigationRuling ruling = rule_on_navigation(*url);
    if (ruling.decision == kiln::NavigationDecision::Deny && open_in_browser)
        open_in_browser(ruling.url_for_browser);
    return ruling.decision;
}

} // namespace velto::app
