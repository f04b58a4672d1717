#include "oauth_loopback/callback_target.h"

#include "base/content_origin.h"
#include "url/url.h"

#include <algorithm>

namespace velto::oauth_loopback {

std::optional<std::string> recognised_origin(std::string_view text,
                                             const HandOverOrigins& origins) {
    const auto url = url::URL::parse(text);
    if (!url || !url->has_host())
        return std::nullopt;
    // The whole origin, not only the host: another port of the same host is another server, and
    // in a test build the configured host is itself a loopback address.
    std::string origin = url->origin();
    if (origin == "null")
        return std::nullopt;
    if ((!origins.web_app.empty() && origin == origins.web_app) ||
        (!origins.staging.empty() && origin == origins.staging))
        return origin;
    if (origins.development == config::DevelopmentOrigins::Included && url->scheme() == "http" &&
        std::ranges::find(config::development_hosts, url->hostname()) !=
            std::end(config::development_hosts))
        return origin;
    return std::nullopt;
}

WindowShows classify_current_url(const std::optional<std::string>& current_url,
                                 const HandOverOrigins& origins) {
    if (!current_url)
        return WindowShows::Unrecognised;
    if (recognised_origin(*current_url, origins))
        return WindowShows::Recognised;
    // The content scheme is not special, so its origin is opaque: compare scheme and host.
    const auto url = url::URL::parse(*current_url);
    if (url && url->scheme() == content_scheme && url->hostname() == "localhost")
        return WindowShows::OwnPage;
    return WindowShows::Unrecognised;
}

std::optional<std::string> desktop_callback_target(const std::optional<std::string>& current_url,
                                                   const std::optional<std::string>& query,
                                                   Fallback fallback,
                                                   const HandOverOrigins& origins) {
    std::optional<std::string> origin;
    switch (classify_current_url(current_url, origins)) {
    case WindowShows::Recognised:
        origin = recognised_origin(*current_url, origins);
        break;
    case WindowShows::OwnPage:
        // The start page serves no callback route: it goes on to the web application's origin
        // (or shows its offline card), and a code handed to it there would be lost.
        origin = origins.web_app;
        break;
    case WindowShows::Unrecognised:
        if (fallback == Fallback::WebAppOrigin)
            origin = origins.web_app;
        break;
    }
    if (!origin || origin->empty())
        return std::nullopt;

    auto target = url::URL::parse(*origin + std::string(desktop_callback_route));
    if (!target)
        return std::nullopt;
    // The search setter strips one leading "?" and treats "" as "no query", so the query is always
    // given behind a "?" of its own: an empty query then still yields a trailing "?".
    if (query)
        target->set_search("?" + *query);
    return target->href();
}

} // namespace velto::oauth_loopback
