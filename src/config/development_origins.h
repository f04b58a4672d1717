#pragma once
// The local development servers: pages of plain http on "localhost" or "127.0.0.1", on any port,
// where the web team runs the web application while working on it. Any local user can serve such
// a page, so only a build made for that work (the build setting VELTO_DEV_ORIGINS, which a
// release build refuses) lets them call native commands, receive sign-in hand-overs or supply the
// embedded content. Constants only; usable from any thread.

#include <string_view>

namespace velto::config {

enum class DevelopmentOrigins { Excluded, Included };

// The development servers as URL patterns (WHATWG URL Pattern: any port, any path).
inline constexpr std::string_view development_url_patterns[] = {"http://localhost:*/*",
                                                                "http://127.0.0.1:*/*"};

// The hosts of those servers, compared byte for byte with a parsed URL's host.
inline constexpr std::string_view development_hosts[] = {"localhost", "127.0.0.1"};

} // namespace velto::config
