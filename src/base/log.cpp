#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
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

void debug_caught(std::string_view component, std::string_view what) noexcept {
    try {
        if (!debug_enabled())
            return;
        std::string message(what);
        message += " failed: ";
        try {
            if (auto current = std::current_exception())
                std::rethrow_exception(current);
            message += "no exception";
        } catch (const std::exception& e) {
            message += e.what();
        } catch (...) {
            message += "an exception that is not a std::exception";
        }
        debug(component, message);
    } catch (...) {
        // Out of memory while logging: the log is the one thing allowed to stay silent.
    }
}

} // namespace velto::log
