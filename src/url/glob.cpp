#include "url/glob.h"

#include "base/utf8.h"

#include <cstddef>
#include <optional>

namespace velto::url {

namespace {

// The code point starting at `at` and its length in bytes. A byte that starts no well-formed
// sequence is a character of its own: '?' takes it alone and a literal matches it byte for byte.
std::pair<char32_t, size_t> next_code_point(std::string_view text, size_t at) {
    Utf8Step step = decode_utf8_at_or_byte(text, at);
    return {step.code_point, step.length};
}

// Matches the class starting at pattern[at] == '[' against `c`. Returns the pattern position after
// the class and whether it matched, or nullopt when the class has no closing ']'.
std::optional<std::pair<size_t, bool>> match_class(std::string_view pattern, size_t at,
                                                   char32_t c) {
    size_t i = at + 1;
    bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate)
        ++i;
    bool matched = false;
    bool first = true;
    while (i < pattern.size() && (pattern[i] != ']' || first)) {
        first = false;
        auto [low, low_length] = next_code_point(pattern, i);
        i += low_length;
        char32_t high = low;
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            auto [end, end_length] = next_code_point(pattern, i + 1);
            high = end;
            i += 1 + end_length;
        }
        if (low <= c && c <= high)
            matched = true;
    }
    if (i >= pattern.size())
        return std::nullopt;
    return std::pair{i + 1, matched != negate};
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0;
    size_t t = 0;
    // Where to resume after the last '*': the pattern just past it and the text it has absorbed.
    std::optional<std::pair<size_t, size_t>> star;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char pc = pattern[p];
            if (pc == '*') {
                star = {++p, t};
                continue;
            }
            auto [c, length] = next_code_point(text, t);
            if (pc == '?') {
                ++p;
                t += length;
                continue;
            }
            if (pc == '[') {
                if (auto cls = match_class(pattern, p, c)) {
                    if (cls->second) {
                        p = cls->first;
                        t += length;
                        continue;
                    }
                } else if (text[t] == '[') { // no closing ']': a literal '['
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (!star)
            return false;
        // Let the last '*' absorb one more character and retry from just after it.
        auto [c, length] = next_code_point(text, star->second);
        (void)c;
        star->second += length;
        p = star->first;
        t = star->second;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace velto::url
