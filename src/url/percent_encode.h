#pragma once
// Percent-encode sets of the URL Standard (https://url.spec.whatwg.org/#percent-encoded-bytes), as
// 256-entry byte tables. Every byte above 0x7E is in every set, so encoding UTF-8 text byte by
// byte gives the same result as encoding it code point by code point.

#include <array>
#include <string>
#include <string_view>

namespace velto::url::detail {

using PercentEncodeSet = std::array<bool, 256>;

constexpr PercentEncodeSet make_set(std::string_view extra) {
    PercentEncodeSet set{};
    for (int c = 0; c < 256; ++c)
        set[c] = c < 0x20 || c > 0x7E;
    for (char c : extra)
        set[static_cast<unsigned char>(c)] = true;
    return set;
}

inline constexpr PercentEncodeSet c0_control_percent_encode_set = make_set("");
inline constexpr PercentEncodeSet fragment_percent_encode_set = make_set(" \"<>`");
inline constexpr PercentEncodeSet query_percent_encode_set = make_set(" \"#<>");
inline constexpr PercentEncodeSet special_query_percent_encode_set = make_set(" \"#<>'");
inline constexpr PercentEncodeSet path_percent_encode_set = make_set(" \"#<>?^`{}");
inline constexpr PercentEncodeSet userinfo_percent_encode_set = make_set(" \"#<>?^`{}/:;=@[\\]|");
inline constexpr PercentEncodeSet component_percent_encode_set =
    make_set(" \"#<>?^`{}/:;=@[\\]|$%&+,");

inline void percent_encode_byte(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

inline void append_percent_encoded(std::string& out, unsigned char c, const PercentEncodeSet& set) {
    if (set[c])
        percent_encode_byte(out, c);
    else
        out += static_cast<char>(c);
}

inline void append_percent_encoded(std::string& out, std::string_view text,
                                   const PercentEncodeSet& set) {
    for (char c : text)
        append_percent_encoded(out, static_cast<unsigned char>(c), set);
}

} // namespace velto::url::detail
