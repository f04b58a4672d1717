#include "oauth_loopback/callback_target.h"

#include "config/config.h"
#include "url/url.h"

namespace velto::oauth_loopback {

namespace {

// The configured origins carry a port in test builds ("https://127.0.0.1:47443"), so their host
// part is taken through the parser, the same way the current URL's is.
std::string hostname_of_origin(const std::string& origin) {
    auto parsed = url::URL::parse(origin);
    return parsed ? parsed->hostname() : std::string();
}

} // namespace

bool is_recognised_host(std::string_view host) {
    if (host == "localhost" || host == "127.0.0.1")
        return true;
    const auto& config = config::Config::get();
    static const std::string web_app = hostname_of_origin(config.web_app_origin);
    static const std::string staging = hostname_of_origin(config.staging_origin);
    return (!web_app.empty() && host == web_app) || (!staging.empty() && host == staging);
}

std::optional<std::string> desktop_callback_target(const std::optional<std::string>& current_url,
                                                   const std::optional<std::string>& query,
                                                   Fallback fallback) {
    std::optional<std::string> origin;
    if (current_url) {
        if (auto current = url::URL::parse(*current_url)) {
            std::string host = current->hostname();
            if (current->has_host() && is_recognised_host(host)) {
                std::string text(current->scheme());
                text += "://";
                text += host;
                if (auto port = current->port_number()) {
                    text += ':';
                    text += std::to_string(*port);
                }
                origin = std::move(text);
            }
        }
    }
    if (!origin) {
        if (fallback == Fallback::None)
            return std::nullopt;
        origin = config::Config::get().web_app_origin;
    }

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
