#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace velto::log {

namespace {

// One write per line so that lines from several threads do not interleave.
void write_line(std::string_view prefix, std::string_view component, std::string_view message) {
    try {
        std::string line(prefix);
        line.append(component).append(": ").append(message).push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
        // Out of memory while logging: the log is the one thing allowed to stay silent.
    }
}

} // namespace

Level level_from(const char* value) {
    if (value == nullptr)
        return Level::Warn;
    const std::string_view text(value);
    if (text == "quiet")
        return Level::Quiet;
    if (text == "debug")
        return Level::Debug;
    return Level::Warn;
}

Level level() {
    static const Level read = level_from(std::getenv("VELTO_LOG"));
    return read;
}

bool debug_enabled() {
    return level() == Level::Debug;
}

bool warn_enabled() {
    return level() != Level::Quiet;
}

void warn(std::string_view component, std::string_view message) {
    if (warn_enabled())
        write_line("[velto] warning: ", component, message);
}

void debug(std::string_view component, std::string_view message) {
    if (debug_enabled())
        write_line("[velto] ", component, message);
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
