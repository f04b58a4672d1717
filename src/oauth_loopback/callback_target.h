#pragma once
// The desktop-callback target: where a finished sign-in is handed to the web application. Shared
// by the loopback listener and the deep-link router.

#include "config/development_origins.h"

#include <optional>
#include <string>
#include <string_view>

namespace velto::oauth_loopback {

inline constexpr std::string_view desktop_callback_route = "/auth/desktop-callback";

enum class Fallback {
    None,         // an unrecognised or unknown current origin gives no target
    WebAppOrigin, // ... gives a target on the configured web application origin
};

// The origins a sign-in may be handed to: the program's web application and staging origins and
// whether its build lets the development servers in. The program says which they are.
struct HandOverOrigins {
    std::string web_app; // "https://host" ("https://127.0.0.1:47443" in a test build)
    std::string staging;
    config::DevelopmentOrigins development = config::DevelopmentOrigins::Excluded;
};

// What the window's current URL means for a hand-over.
enum class WindowShows {
    Recognised,   // a page of a recognised origin: the hand-over goes to that origin
    OwnPage,      // the program's own page (the start page, the offline card): the window is on
                  // its way to the web application, so the hand-over goes to its origin
    Unrecognised, // anything else, or nothing known: the fallback decides
};

// The current URL's origin when it is recognised: exactly the web application origin or the
// staging origin (scheme, host and port), or, with development origins included, plain http on
// "localhost" or "127.0.0.1" with any port. nullopt otherwise.
[[nodiscard]] std::optional<std::string> recognised_origin(std::string_view url,
                                                           const HandOverOrigins& origins);

[[nodiscard]] WindowShows classify_current_url(const std::optional<std::string>& current_url,
                                               const HandOverOrigins& origins);

// Builds [origin]/auth/desktop-callback[?query] from the window's current URL: on the current
// URL's origin when it is recognised, on the web application origin while the window shows the
// program's own page (whatever the fallback), otherwise as the fallback decides. A query, when
// given (even empty), goes through the URL query setter, so characters outside the query set
// arrive percent-encoded. The result never carries a fragment. nullopt when there is no target.
[[nodiscard]] std::optional<std::string>
desktop_callback_target(const std::optional<std::string>& current_url,
                        const std::optional<std::string>& query, Fallback fallback,
                        const HandOverOrigins& origins);

} // namespace velto::oauth_loopback
