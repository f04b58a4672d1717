#include "app/deep_link_routing.h"

#include "app/hand_over_origins.h"
#include "config/config.h"
#include "oauth_loopback/callback_target.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace velto::app {

namespace {

std::string_view trim_slashes(std::string_view text, bool trailing) {
    while (text.starts_with('/'))
        text.remove_prefix(1);
    while (trailing && text.ends_with('/'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::vector<url::URL>> parse_payload(const nlohmann::json& payload) {
    if (!payload.is_array())
        return std::nullopt;
    std::vector<url::URL> links;
    links.reserve(payload.size());
    for (const auto& element : payload) {
        if (!element.is_string())
            return std::nullopt;
        auto link = url::URL::parse(element.get_ref<const std::string&>());
        if (!link)
            return std::nullopt;
        links.push_back(std::move(*link));
    }
    return links;
}

} // namespace

std::string deep_link_route(const url::URL& link) {
    const std::string host = link.hostname();
    const std::string pathname = link.pathname();
    const std::string_view path = trim_slashes(pathname, false);
    if (host.empty())
        return std::string(path);
    if (path.empty())
        return host;
    return host + "/" + std::string(path);
}

bool is_sign_in_callback(const url::URL& link) {
    if (deep_link_route(link) == "auth/callback")
        return true;
    const std::string pathname = link.pathname();
    return link.hostname() == "auth" && trim_slashes(pathname, true) == "callback";
}

std::optional<std::string> deep_link_navigation(const url::URL& link,
                                                const std::optional<std::string>& current_url) {
    if (link.scheme() != "velto")
        return std::nullopt;
    if (is_sign_in_callback(link)) {
        std::optional<std::string> query;
        if (link.has_query())
            query = link.query();
        return oauth_loopback::desktop_callback_target(
            current_url, query, oauth_loopback::Fallback::WebAppOrigin, hand_over_origins());
    }

    const auto& config = config::Config::get();
    auto page = url::URL::parse(config.web_app_origin);
    if (!page)
        return std::nullopt;
    page->set_pathname("/" + deep_link_route(link));
    // The setters treat "" as "remove", so an empty query or fragment goes behind its own mark.
    if (link.has_query())
        page->set_search("?" + link.query());
    if (link.has_fragment())
        page->set_hash("#" + link.fragment());
    if (page->scheme() != "https" || page->host() != config.web_app_host())
        return std::nullopt;
    return page->href();
}

void route_deep_links(const nlohmann::json& payload, oauth_loopback::WindowOps& window) {
    if (auto links = parse_payload(payload))
        route_deep_links(*links, window);
}

void route_deep_links(const std::vector<url::URL>& links, oauth_loopback::WindowOps& window) {
    if (!window.find_main())
        return;
    window.bring_forward();
    const auto current_url = window.current_url();
    for (const auto& link : links) {
        if (auto target = deep_link_navigation(link, current_url))
            window.navigate(*target);
    }
}

} // namespace velto::app
