/*
 * Turns outside text into a JSON value behind two cheap gates, size first and then bracket depth,
 * so the parser runs only on text within both bounds. Parser exceptions are turned into error
 * values that begin with the caller's subject.
 */
#include "base/json.h"

#include <string>

namespace velto {

int json_nesting(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // An escaped character is passed over whatever it is, so a quote after a backslash
            // does not end the string and a bracket after that quote still counts as text.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 2, the third bracket of "[[[" makes deepest 3 and the scan ends there.
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    return limit + 1;
            }
        } else if (c == ']' || c == '}') {
            // Stray closers take depth below zero, so "]][" yields 0, and the parser then rejects
            // it.
            --depth;
        }
    }
    return deepest;
}

Result<nlohmann::json> read_json(std::string_view text, const JsonBounds& bounds,
                                 std::string_view what) {
    const std::string subject(what);
    if (text.size() > bounds.max_bytes)
        return make_error(ErrorKind::Parse,
                          subject + " is too large: " + std::to_string(text.size()) +
                              " bytes (limit " + std::to_string(bounds.max_bytes) + ")");
    if (json_nesting(text, bounds.max_depth) > bounds.max_depth)
        return make_error(ErrorKind::Parse, subject + " is nested deeper than " +
                                                std::to_string(bounds.max_depth) + " levels");
    // The parser reports a number it cannot hold (406) apart from malformed text; both are caught
    // here, and so is running out of memory, so that no exception reaches a C callback above.
    try {
        // out_of_range derives from nlohmann's general exception, so its handler has to stand
        // first to be reached.
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
        return make_error(ErrorKind::Parse, subject + " holds a number out of range");
    } catch (const nlohmann::json::exception&) {
        return make_error(ErrorKind::Parse, subject + " is not valid JSON");
    } catch (const std::bad_alloc&) {
        return make_error(ErrorKind::Parse, subject + " is too large to hold in memory");
    }
}

} // namespace velto
