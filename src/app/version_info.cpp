/*
 * Builds the version line and the identifier from the shared configuration, which it looks up on
 * each call.
 */
#include "app/version_info.h"

#include "config/config.h"

namespace velto::app {

std::string version_line() {
    const auto& config = config::Config::get();
    return config.product_name + " " + config.version;
}

std::string instance_identifier() {
    return config::Config::get().identifier;
}

} // namespace velto::app
