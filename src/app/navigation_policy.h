#pragma once
// The navigation policy of the `main` web view: pages of the outside identity providers never
// load inside the window; their URL goes to the default browser instead, and the sign-in comes
// back through the loopback listener or a deep link.
//
// Everything here is pure and keeps no state: the decision only compares strings, so the window
// shell may call it on the main thread while the web view waits. Opening the browser is the
// caller's business (see velto_nav_plugin.h), handed over through a callback that must not block.

#include "kiln/types.h"
#include "url/url.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace velto::app {

enum class SignInHostMatch { Exact, Suffix };

// One row of the external sign-in hosts, lower case. A suffix row starts with a dot, so it
// matches every subdomain but never the bare domain.
struct SignInHost {
    SignInHostMatch match;
    std::string_view host;
};

[[nodiscard]] std::span<const SignInHost> external_sign_in_hosts();

// Whether a host, as the URL parser serialises it, names an identity provider. Only ASCII
// letters are folded: a serialized domain is ASCII already, and an opaque host keeps its case.
[[nodiscard]] bool is_external_sign_in_host(std::string_view host);

// The policy's ruling on one URL: the window shell's decision, and for a denied navigation the
// whole URL as the parser serialises it, for the browser.
struct NavigationRuling {
    kiln::NavigationDecision decision = kiln::NavigationDecision::Allow;
    std::string url_for_browser;
};

// The ruling for a parsed URL: Allow, or Deny with the URL to open in the default browser.
[[nodiscard]] NavigationRuling rule_on_navigation(const url::URL& url);

// The hook as the window shell calls it: the navigation's URL as text (the web view's own
// serialisation). External navigations are handed to `open_in_browser`, which returns at once and
// whose failure is nobody's concern here; the navigation is denied either way. Text that does not
// parse has no host, so it is allowed, as the web view follows it or fails on its own.
using OpenInBrowser = std::function<void(const std::string& url)>;
[[nodiscard]] kiln::NavigationDecision navigation_decision(std::string_view url,
                                                           const OpenInBrowser& open_in_browser);

} // namespace velto::app
