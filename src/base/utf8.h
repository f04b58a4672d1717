#pragma once
// UTF-8 checks and the lossy decoding that outside bytes (loopback requests, hand-over
// arguments) go through before they are treated as text.

#include <string>
#include <string_view>

namespace velto {

// Replaces each maximal invalid subsequence with U+FFFD: the substitution the Unicode Standard
// recommends (chapter 3, "U+FFFD Substitution of Maximal Subparts") and the WHATWG Encoding
// Standard's UTF-8 decoder performs.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

} // namespace velto
