#pragma once
// Standard base64 (RFC 4648 section 4) with canonical padding, strict: no blanks or line breaks,
// no bits left over in the last symbol. The error texts name the first defect and its offset.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto::update {

// "Invalid symbol 61, offset 2.", "Invalid input length: 5", "Invalid last symbol 66, offset 1."
// or "Invalid padding"; symbols are shown as byte values.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

std::string base64_encode(const std::uint8_t* data, size_t size);
inline std::string base64_encode(std::string_view s) {
    return base64_encode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

} // namespace velto::update
