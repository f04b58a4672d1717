#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velto::log {

bool debug_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("VELTO_LOG");
        return value != nullptr && std::string_view(value) == "debug";
    }();
    return enabled;
}

void debug(std::string_view component, std::string_view message) {
    if (!debug_enabled())
        return;
    // One write per line so that lines from several threads do not interleave.
    std::string line = "[velto] ";
    line.append(component).append(": ").append(message).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace velto::log
