#pragma once
// Where a page's requests go when they are not an ordinary navigation inside the window: links
// with a scheme the window does not show (mail, telephone, anything else), and requests for a new
// window. The rules reuse the navigation policy (identity providers go to the default browser);
// the opener then checks every URL handed to the desktop against its own scope (only mailto:,
// tel:, http: and https: ever reach it).
//
// Pure and stateless; the velto-nav plugin applies them (velto_nav_plugin.cpp).

#include <span>
#include <string>
#include <string_view>

namespace velto::app {

// A navigation inside the window, by its URL's scheme.
enum class SchemeRoute {
    Follow,        // http, https, the embedded content, about:, data:, blob:, file:
    SchemeHandler, // mailto:, tel: go to the desktop's handler; the page stays
    Refuse,        // any other scheme: the window cannot show it, and the page stays
};
[[nodiscard]] SchemeRoute route_scheme(std::string_view url);

// A page's request for a new window.
enum class NewWindowRoute {
    ChildWindow,    // a page of the application (or an empty window the page fills itself)
    DefaultBrowser, // an identity provider, or any http/https page outside the application
    SchemeHandler,  // mailto:, tel:
    Refuse,         // anything else
};
// `app_origins`: the web application's origins ("https://app.velto.io"), exactly.
[[nodiscard]] NewWindowRoute route_new_window(std::string_view url,
                                              std::span<const std::string> app_origins);

} // namespace velto::app
