#pragma once
// The log: lines on standard error, at two levels. Any thread. Never log a secret: sign-in codes,
// tokens, full callback URLs (a URL's scheme and host at most).
//
// warn: a failure that the user would otherwise never learn of (a link the browser was never
// given, a launch without single-instance protection, a page menu that could not be shown). On
// unless the environment says VELTO_LOG=quiet.
// debug: what would otherwise be swallowed silently (a failure in a callback that has nobody to
// report to). Off unless the environment says VELTO_LOG=debug, which keeps warn on too.

#include <string_view>

namespace velto::log {

enum class Level {
    Quiet, // nothing
    Warn,  // warn lines only
    Debug, // warn and debug lines
};

// The level VELTO_LOG's value asks for: "quiet", "debug", anything else (or unset) Warn.
[[nodiscard]] Level level_from(const char* value);

// Read once, on first use.
[[nodiscard]] Level level();
[[nodiscard]] bool debug_enabled();
[[nodiscard]] bool warn_enabled();

// "[velto] warning: <component>: <message>" when enabled; nothing otherwise.
void warn(std::string_view component, std::string_view message);

// "[velto] <component>: <message>" when enabled; nothing otherwise.
void debug(std::string_view component, std::string_view message);

// For a catch (...) block that must not let the exception go on: logs "<what> failed: <its
// message>". Never throws.
void debug_caught(std::string_view component, std::string_view what) noexcept;

} // namespace velto::log
