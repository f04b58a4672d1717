#pragma once
// The desktop-callback target: where a finished sign-in is handed to the web application. Shared
// by the loopback listener and the deep-link router.

#include <optional>
#include <string>
#include <string_view>

namespace velto::oauth_loopback {

inline constexpr std::string_view desktop_callback_route = "/auth/desktop-callback";

enum class Fallback {
    None,         // an unrecognised or unknown current origin gives no target
    WebAppOrigin, // ... gives a target on the configured web application origin
};

// Builds [origin]/auth/desktop-callback[?query] from the window's current URL. The origin is the
// current URL's scheme, host and explicit port when its host is one of the recognised web
// application hosts (the web application host, the staging host, "localhost", "127.0.0.1",
// compared byte for byte); otherwise the fallback decides. A query, when given (even empty), goes
// through the URL query setter, so characters outside the query set arrive percent-encoded. The
// result never carries a fragment. nullopt when there is no target.
[[nodiscard]] std::optional<std::string>
desktop_callback_target(const std::optional<std::string>& current_url,
                        const std::optional<std::string>& query, Fallback fallback);

// Whether `host` (a URL's host without port) is one of the four recognised hosts.
[[nodiscard]] bool is_recognised_host(std::string_view host);

} // namespace velto::oauth_loopback
