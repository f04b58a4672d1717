#include "base/utf8.h"

namespace velto {

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char lead = p[i];
        if (lead < 0x80) {
            out += char(lead);
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must fall in (Unicode Table 3-7);
        // the narrowed ranges exclude overlong forms, surrogates and values above U+10FFFF.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            out += replacement;
            ++i;
            continue;
        }
        // Consume the longest valid prefix; an incomplete one becomes a single U+FFFD and the
        // byte that broke it starts afresh.
        size_t j = i + 1;
        bool complete = true;
        for (size_t k = 1; k < length; ++k, ++j) {
            unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
            if (j >= n || p[j] < lo || p[j] > hi) {
                complete = false;
                break;
            }
        }
        if (complete)
            out.append(bytes.substr(i, length));
        else
            out += replacement;
        i = j;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    // Valid text decodes to itself; anything else grows or changes.
    return utf8_lossy(bytes) == bytes;
}

} // namespace velto
