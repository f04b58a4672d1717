#pragma once
// Reading JSON text that comes from outside (a server, a page, a peer) within fixed bounds.
//
// nlohmann's parser itself is iterative, but copying, comparing and writing a value recurse once
// per level of nesting, so a deeply nested document that was parsed can still overflow the stack
// later, far from where it arrived. The nesting depth is therefore checked before a value is
// built, and the size is checked first of all (a caller that reads from a stream should enforce
// the same size while reading, so that a large body is never held). A number too large for a
// double (1e999) is an error like any other syntax error. Nothing here throws.
//
// Header-only so that any component that already uses nlohmann/json can use it without a link
// dependency. Thread-safe.

#include "base/error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace velto {

struct JsonLimits {
    size_t max_bytes = size_t(1) << 20;
    // An object or array at the top is depth 1.
    size_t max_depth = 64;
};

// How deep objects and arrays nest in `text`, counting brackets outside strings. Stops counting
// (and returns the depth reached) as soon as `stop_above` is exceeded. On text that is not JSON
// the figure is meaningless, but the parser then refuses the text anyway.
inline size_t json_nesting_depth(std::string_view text, size_t stop_above = size_t(-1)) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stop_above)
                    return deepest;
            }
        } else if ((c == '}' || c == ']') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// One JSON value from `text`, or a Parse error: the parser's own message for text that is not
// JSON or holds a number out of range, or the limit that was exceeded.
inline Result<nlohmann::json> parse_json_bounded(std::string_view text, const JsonLimits& limits) {
    if (text.size() > limits.max_bytes)
        return make_error(ErrorKind::Parse, "the JSON text is larger than " +
                                                std::to_string(limits.max_bytes) + " bytes");
    if (json_nesting_depth(text, limits.max_depth) > limits.max_depth)
        return make_error(ErrorKind::Parse, "the JSON text nests deeper than " +
                                                std::to_string(limits.max_depth) + " levels");
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // parse_error for bad syntax, out_of_range for a number that does not fit.
        return make_error(ErrorKind::Parse, e.what());
    } catch (const std::bad_alloc&) {
        return make_error(ErrorKind::Parse, "not enough memory for the JSON text");
    }
}

} // namespace velto
