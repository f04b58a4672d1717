/*
 * Converts between bytes and base64 text, using one alphabet and a reverse table computed from it
 * at compile time. Decoding takes the leading groups of four symbols in a plain loop, then treats
 * the last group or incomplete tail separately, where padding, length and leftover bits are
 * checked. The order of these checks decides which defect is reported when a text has several.
 * Encoding takes three bytes at a time and pads what remains.
 */
#include "update/base64.h"

#include "update/format.h"
#include <array>

namespace velto::update {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the symbol values 0 to 63. The pad character keeps this value in the table too, so
// padding inside the leading groups is rejected like a foreign byte.
constexpr std::uint8_t invalid = 0xff;
constexpr char pad = '=';

constexpr std::array<std::uint8_t, 256> decode_table = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(invalid);
    for (std::uint8_t i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
}();

std::string invalid_symbol(size_t offset, std::uint8_t byte) {
    return format("Invalid symbol {}, offset {}.", byte, offset);
}

} // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    const size_t len = text.size();
    const size_t rem = len % 4;
    auto byte_at = [&](size_t i) { return static_cast<std::uint8_t>(text[i]); };

    // A single stray byte at the end (typically a line break) is named before anything else.
    if (rem == 1) {
        std::uint8_t last = byte_at(len - 1);
        if (last != pad && decode_table[last] == invalid)
            return std::unexpected(invalid_symbol(len - 1, last));
    }

    // Every complete group but the last is free of padding; the last group (or the incomplete
    // tail) may carry it and is checked on its own.
    size_t body = len - rem;
    // With 8 symbols the body is 4 and the last 4 form the tail; with 6 the body is also 4 and the
    // tail is 2.
    if (rem == 0 && body >= 4)
        body -= 4;

    std::vector<std::uint8_t> out;
    out.reserve(len / 4 * 3 + 3);
    for (size_t i = 0; i < body; i += 4) {
        std::uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            std::uint8_t v = decode_table[byte_at(i + j)];
            if (v == invalid)
                return std::unexpected(invalid_symbol(i + j, byte_at(i + j)));
            group = group << 6 | v;
        }
        out.push_back(group >> 16);
        out.push_back(group >> 8 & 0xff);
        out.push_back(group & 0xff);
    }

    std::array<std::uint8_t, 4> morsels{};
    size_t morsel_count = 0;
    size_t padding = 0;
    size_t first_padding = 0;
    std::uint8_t last_symbol = 0;
    for (size_t i = body; i < len; ++i) {
        std::uint8_t b = byte_at(i);
        size_t index_in_tail = i - body;
        if (b == pad) {
            // Padding may only follow two or three symbols of the group.
            if (index_in_tail < 2)
                return std::unexpected(invalid_symbol(i, b));
            if (padding == 0)
                first_padding = i;
            ++padding;
            continue;
        }
        // A symbol after padding puts the blame on the padding: "QQ=A" reports byte 61 at offset
        // 2.
        if (padding > 0)
            return std::unexpected(invalid_symbol(first_padding, pad));
        std::uint8_t v = decode_table[b];
        if (v == invalid)
            return std::unexpected(invalid_symbol(i, b));
        last_symbol = b;
        morsels[morsel_count++] = v;
    }
    // One symbol carries only 6 bits, less than a byte: "QUJDR" reports length 5. Empty text
    // passes and gives an empty result.
    if (len > 0 && morsel_count < 2)
        return std::unexpected(format("Invalid input length: {}", body + morsel_count));
    // Padding is required, so "QQ" is refused where "QQ==" is accepted.
    if ((padding + morsel_count) % 4 != 0)
        return std::unexpected(std::string("Invalid padding"));
    if (morsel_count == 0)
        return out;

    std::uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 6 | morsels[i];
    value <<= 8; // the 24 bits of the group at the top of 32
    // Two symbols give 1 byte, three give 2 and four give 3.
    size_t bytes = morsel_count * 6 / 8;
    // Covers the bits below the decoded bytes. "QQ==" leaves zeros there and gives 0x41; "QR=="
    // leaves a set bit and is refused, naming symbol 82 at offset 1.
    std::uint32_t unused_mask = 0xffffffffu >> (bytes * 8);
    if ((value & unused_mask) != 0)
        return std::unexpected(
            format("Invalid last symbol {}, offset {}.", last_symbol, body + morsel_count - 1));
    for (size_t i = 0; i < bytes; ++i)
        out.push_back(value >> (24 - 8 * i) & 0xff);
    return out;
}

std::string base64_encode(const std::uint8_t* data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t g = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        out += alphabet[g >> 18];
        out += alphabet[g >> 12 & 63];
        out += alphabet[g >> 6 & 63];
        out += alphabet[g & 63];
    }
    if (size - i == 1) {
        // The byte 0x41 becomes 0x410000, whose top two sextets are both 16, giving "QQ==".
        std::uint32_t g = data[i] << 16;
        out += alphabet[g >> 18];
        out += alphabet[g >> 12 & 63];
        out += "==";
    } else if (size - i == 2) {
        std::uint32_t g = data[i] << 16 | data[i + 1] << 8;
        out += alphabet[g >> 18];
        out += alphabet[g >> 12 & 63];
        out += alphabet[g >> 6 & 63];
        out += '=';
    }
    return out;
}

} // namespace velto::update
