#pragma once
// The one debug log: lines on standard error, off unless the environment says VELTO_LOG=debug.
// For what would otherwise be swallowed silently (a failure in a callback that has nobody to
// report to). Any thread. Never log a secret: sign-in codes, tokens, full callback URLs.

#include <string_view>

namespace velto::log {

// Read once, on first use.
[[nodiscard]] bool debug_enabled();

// "[velto] <component>: <message>" when enabled; nothing otherwise.
void debug(std::string_view component, std::string_view message);

// For a catch (...) block that must not let the exception go on: logs "<what> failed: <its
// message>". Never throws.
void debug_caught(std::string_view component, std::string_view what) noexcept;

} // namespace velto::log
