#pragma once
// The one UTF-8 decoder of the program. Outside bytes (loopback requests, hand-over arguments,
// signature files, URL patterns) are decoded here; callers differ only in what an invalid
// sequence becomes, and that is named where they call.

#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

// One step of decoding. For a well-formed sequence `valid` is true, `code_point` its scalar value
// and `length` its 1 to 4 bytes. For an ill-formed one `valid` is false, `code_point` is U+FFFD
// and `length` covers its maximal subpart (Unicode chapter 3, "U+FFFD Substitution of Maximal
// Subparts"): the longest prefix of a well-formed sequence, at least one byte. Overlong forms,
// surrogates and values above U+10FFFF are ill-formed (Unicode Table 3-7).
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the sequence starting at bytes[at]; `at` must be less than bytes.size().
[[nodiscard]] Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at);

// The same, except that an ill-formed sequence yields its first byte alone, as a code point of
// the byte's value. For byte-oriented matching (globs) where a stray byte is a character of its
// own and must match itself, never a run of neighbours.
[[nodiscard]] Utf8Step decode_utf8_at_or_byte(std::string_view bytes, std::size_t at);

// Replaces each maximal invalid subsequence with U+FFFD: the substitution the Unicode Standard
// recommends and the WHATWG Encoding Standard's UTF-8 decoder performs.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// The code points of `bytes`, with the same substitution as utf8_lossy.
[[nodiscard]] std::u32string utf8_to_code_points(std::string_view bytes);

// The UTF-8 form of `code_points`; each must be a scalar value.
[[nodiscard]] std::string code_points_to_utf8(std::u32string_view code_points);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

} // namespace velto
