#pragma once
// Routing of `velto` deep links into the `main` window. The deep-link service delivers every
// batch of opened URLs as the application event "deep-link://new-url" with a JSON array of URL
// strings; each delivery brings the window forward (show, unminimise, focus) once and then, per URL
// in order:
//  - a sign-in callback (route "auth/callback", or host "auth" with path "callback" between
//    slashes) navigates to the desktop-callback target on the window's origin, falling back to the
//    web application origin, carrying the link's query but never its fragment;
//  - any other `velto` URL opens [web application origin]/[route] with its query and fragment;
//  - URLs of other schemes are skipped.
// A payload that is not an array of valid URL strings is dropped whole, silently.

#include "oauth_loopback/window_ops.h"
#include "url/url.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velto::app {

// Host text and path (leading "/" removed) joined as "host/path", or whichever is present.
[[nodiscard]] std::string deep_link_route(const url::URL& link);
[[nodiscard]] bool is_sign_in_callback(const url::URL& link);

// Where one `velto` link navigates given the window's current URL; nullopt to skip it.
[[nodiscard]] std::optional<std::string>
deep_link_navigation(const url::URL& link, const std::optional<std::string>& current_url);

// Handles one delivery of parsed URLs, as the deep-link service hands them over.
void route_deep_links(const std::vector<url::URL>& links, oauth_loopback::WindowOps& window);
// The same for a delivery as the application event carries it: a payload that is not an array of
// valid URL strings is dropped whole.
void route_deep_links(const nlohmann::json& payload, oauth_loopback::WindowOps& window);

} // namespace velto::app
