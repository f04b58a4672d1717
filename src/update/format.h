/*
 * Builds a message by walking the pattern once and appending to a single output string. format()
 * starts the walk; each placeholder takes one argument through an append_text overload, then the
 * rest of the pattern goes to a call with one argument fewer. zero_pad and hex_byte stand apart
 * and make strings that can be passed in as arguments.
 */
#pragma once
// "{}" substitution for messages (g++ 12 has no <format>). "{{" and "}}" stand for braces; any
// other "{...}" takes the next argument as it stands.

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace velto::update {

namespace detail {

inline void append_text(std::string& out, std::string_view s) {
    out += s;
}
// Needed beside the string_view overload: without it a C string would convert to bool and print
// "true".
inline void append_text(std::string& out, const char* s) {
    out += s;
}
inline void append_text(std::string& out, char c) {
    out += c;
}
inline void append_text(std::string& out, bool b) {
    out += b ? "true" : "false";
}
// Small integer types print as numbers too: an unsigned char of 65 gives "65", not "A".
template<std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_text(std::string& out, T v) {
    out += std::to_string(v);
}

// Ends the recursion when no arguments are left. Doubled braces still shrink to one, but a
// leftover placeholder is copied as it stands: "{} {}" with only 5 gives "5 {}".
inline void format_into(std::string& out, std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        if ((pattern[i] == '{' || pattern[i] == '}') && i + 1 < pattern.size() &&
            pattern[i + 1] == pattern[i])
            ++i;
        out += pattern[i];
    }
}

template<typename First, typename... Rest>
void format_into(std::string& out, std::string_view pattern, const First& first,
                 const Rest&... rest) {
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            out += c;
            ++i;
            continue;
        }
        if (c == '{') {
            size_t close = pattern.find('}', i);
            // The argument goes straight to the output and is not scanned again, so braces inside
            // a URL or error text stay as they are.
            append_text(out, first);
            format_into(out, pattern.substr(close + 1), rest...);
            return;
        }
        out += c;
    }
}

} // namespace detail

template<typename... Args> std::string format(std::string_view pattern, const Args&... args) {
    std::string out;
    detail::format_into(out, pattern, args...);
    return out;
}

// Zero-padded decimal ("{:02}").
inline std::string zero_pad(long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    // The width counts digits without the sign: -5 at width 2 gives "-05", and 123 stays "123".
    if (static_cast<int>(digits.size()) < width)
        digits.insert(0, width - digits.size(), '0');
    return value < 0 ? "-" + digits : digits;
}

// Two hexadecimal digits: upper case for percent-encoding, lower case inside "\u{...}".
enum class HexCase { Lower, Upper };

inline std::string hex_byte(unsigned char b, HexCase letters) {
    const char* d = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    return {d[b >> 4], d[b & 15]};
}

} // namespace velto::update
