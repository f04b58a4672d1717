#pragma once
// The one reader of JSON text that comes from outside the program (pages, peers, servers).
//
// The text is bounded before anything is built: its size, and its nesting depth, measured in one
// pass over the text so that hostile nesting is refused without building a single value. A
// number beyond the range of a double (1e999) is an error of its own. Every failure comes back as
// a Parse error whose text starts with `what`; nothing is thrown to the caller.

#include "base/error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace velto {

struct JsonBounds {
    std::size_t max_bytes;
    int max_depth; // arrays and objects inside each other; a scalar has depth 0
};

// Errors, each beginning with `what`:
//   "<what> is too large: N bytes (limit M)"
//   "<what> is nested deeper than M levels"
//   "<what> holds a number out of range"
//   "<what> is not valid JSON"
[[nodiscard]] Result<nlohmann::json> read_json(std::string_view text, const JsonBounds& bounds,
                                               std::string_view what = "the JSON text");

// The deepest nesting of arrays and objects in `text`, strings skipped, stopping as soon as it
// exceeds `limit` (then returns limit + 1). Meaningful for valid JSON; for anything else the
// parser has the last word.
[[nodiscard]] int json_nesting(std::string_view text, int limit);

} // namespace velto
