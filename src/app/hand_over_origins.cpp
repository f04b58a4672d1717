#include "app/hand_over_origins.h"

#include "config/config.h"

namespace velto::app {

const oauth_loopback::HandOverOrigins& hand_over_origins() {
    static const oauth_loopback::HandOverOrigins origins = [] {
        const auto& config = config::Config::get();
        return oauth_loopback::HandOverOrigins{config.web_app_origin, config.staging_origin,
                                               config.development_origins};
    }();
    return origins;
}

} // namespace velto::app
