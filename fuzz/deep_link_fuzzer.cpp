// A delivery of opened URLs to the deep-link router. The first input byte picks what the window
// shows; the rest is read twice: as the JSON payload itself (through the bounded reader), and as
// URLs separated by zero bytes in a well-formed payload. Properties checked on every input:
// - routing never crashes or trips a sanitizer;
// - a delivery that routes anything first shows and focuses the window;
// - every navigation goes to a page of the web application or to a desktop-callback target on a
//   recognised origin.

#include "base/json.h"
#include "config/config.h"
#include "fake_window.h"
#include "app/deep_link_routing.h"
#include "app/hand_over_origins.h"
#include "oauth_loopback/callback_target.h"
#include "url/url.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace velto;

namespace {

void route(const nlohmann::json& payload, const std::optional<std::string>& current) {
    fuzz::FakeWindow window(current);
    app::route_deep_links(payload, window);
    if (window.navigations.empty())
        return;
    if (window.calls != std::vector<std::string>{"bring_forward"})
        fuzz::fail("navigated without bringing the window forward", payload.dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace));
    const auto& config = config::Config::get();
    for (const auto& target : window.navigations) {
        auto parsed = url::URL::parse(target);
        if (!parsed)
            fuzz::fail("navigation target does not parse", target);
        if (!oauth_loopback::recognised_origin(target, app::hand_over_origins()))
            fuzz::fail("navigation to an unrecognised origin", target);
        const bool web_app_page =
            parsed->scheme() == "https" && parsed->host() == config.web_app_host();
        if (!web_app_page && parsed->pathname() != oauth_loopback::desktop_callback_route)
            fuzz::fail("navigation off the web application", target);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto current = fuzz::current_url_for(data[0], config::Config::get().web_app_origin);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    if (auto payload = read_json(rest, {64 * 1024, 64}, "the payload"))
        route(*payload, current);

    nlohmann::json urls = nlohmann::json::array();
    for (size_t start = 0; start <= rest.size();) {
        size_t end = std::min(rest.find('\0', start), rest.size());
        urls.push_back(std::string(rest.substr(start, end - start)));
        start = end + 1;
    }
    route(urls, current);
    return 0;
}
