/*
 * Converts between UTF-8 bytes and code points and checks validity, with one strict decoder behind
 * all reading. Each decoding step reports how many bytes it used, at least one even for bad input,
 * so the loops built on it always advance and end.
 */
#include "base/utf8.h"

namespace velto {

// The caller must keep `at` below bytes.size(), as the lead byte is read without a check.
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const unsigned char lead = p[at];
    if (lead < 0x80)
        return {lead, 1, true};
    // Length of the sequence and the range its second byte must fall in (Unicode Table 3-7); the
    // narrowed ranges exclude overlong forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    // The default range fits any continuation byte; only the leads E0, ED, F0 and F4 narrow it,
    // and only for the second byte.
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so one byte is consumed
        // as an error.
        return {0xFFFD, 1, false};
    }
    // The longest valid prefix is the maximal subpart; the byte that broke it starts afresh.
    std::size_t j = at + 1;
    for (std::size_t k = 1; k < length; ++k, ++j) {
        unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        // E2 82 at the end of the text gives one error of length 2. E2 41 gives an error of length
        // 1, and 41 is then decoded as a letter.
        if (j >= n || p[j] < lo || p[j] > hi)
            return {0xFFFD, j - at, false};
        // For E2 82 AC the value goes from 2 to 0x82 to 0x20AC, six bits per byte.
        value = (value << 6) | (p[j] & 0x3F);
    }
    return {value, length, true};
}

// On bad input this gives the raw byte as the code point and steps by one, even where the decoder
// would have skipped a longer broken prefix.
Utf8Step decode_utf8_at_or_byte(std::string_view bytes, std::size_t at) {
    Utf8Step step = decode_utf8_at(bytes, at);
    if (!step.valid)
        return {static_cast<unsigned char>(bytes[at]), 1, false};
    return step;
}

// Each broken prefix becomes one U+FFFD. That takes three bytes, so the output can outgrow the
// reserved size.
std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            out += bytes[i++];
            continue;
        }
        Utf8Step step = decode_utf8_at(bytes, i);
        if (step.valid)
            out.append(bytes.substr(i, step.length));
        else
            out += replacement;
        i += step.length;
    }
    return out;
}

std::u32string utf8_to_code_points(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Utf8Step step = decode_utf8_at(bytes, i);
        // Bad sequences need no branch, since the decoder already returns U+FFFD for them.
        out += step.code_point;
        i += step.length;
    }
    return out;
}

// Values are encoded without a range check, so the result is valid UTF-8 only if the caller passes
// no surrogates and nothing above U+10FFFF.
std::string code_points_to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t cp : code_points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC takes this branch and becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // ASCII bytes skip the decoder as a shortcut; the result would be the same.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        Utf8Step step = decode_utf8_at(bytes, i);
        if (!step.valid)
            return false;
        i += step.length;
    }
    return true;
}

} // namespace velto
