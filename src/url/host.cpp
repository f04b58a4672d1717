// Host parsing of the URL Standard: https://url.spec.whatwg.org/#hosts-(domains-and-ip-addresses)

#include "url/host.h"

#include "base/ascii.h"
#include "url/percent_encode.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>

namespace velto::url {

namespace {

// Turns the host part of a URL into its serialized form and a type. host_parse picks the route:
// bracketed input goes through the IPv6 parser and serializer, an opaque host is only checked and
// percent-encoded, and everything else is percent-decoded, normalized by domain_to_ascii and then,
// if its last label is numeric, read as IPv4. Failure travels up as nullopt at every stage, so no
// partial host is returned. The state shared between calls is two compile-time byte tables and one
// ICU processor opened on first use.
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    // Setting bit 0x20 lowercases a letter, so 'F' becomes 'f' and gives 15. The caller must have
    // checked the digit, since other characters give meaningless values.
    return (c | 0x20) - 'a' + 10;
}

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr std::array<bool, 256> make_forbidden_host() {
    std::array<bool, 256> set{};
    // The explicit length is needed because the list starts with a NUL, where a plain C string
    // would end.
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
        set[static_cast<unsigned char>(c)] = true;
    return set;
}
constexpr std::array<bool, 256> forbidden_host_code_point = make_forbidden_host();

// https://url.spec.whatwg.org/#forbidden-domain-code-point
constexpr std::array<bool, 256> make_forbidden_domain() {
    std::array<bool, 256> set = make_forbidden_host();
    for (int c = 0; c < 0x20; ++c)
        set[c] = true;
    // '%' is refused in domains only. An opaque host may contain it, so existing escapes there
    // pass through unchanged.
    set['%'] = true;
    set[0x7F] = true;
    return set;
}
constexpr std::array<bool, 256> forbidden_domain_code_point = make_forbidden_domain();

bool contains(std::string_view text, const std::array<bool, 256>& set) {
    for (char c : text)
        if (set[static_cast<unsigned char>(c)])
            return true;
    return false;
}

// https://url.spec.whatwg.org/#ipv4-number-parser. Values above 2^32 saturate, which keeps every
// comparison the parser makes with them correct.
std::optional<uint64_t> ipv4_number_parse(std::string_view input) {
    // An empty part is no number, which is what makes "1..2" fail in ipv4_parse.
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    // Reached when only the prefix was there: "0x" counts as zero. A lone "0" is too short for the
    // prefix tests and is read as decimal.
    if (input.empty())
        return 0;
    uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        // The clamp keeps the next multiplication far from 64-bit overflow however long the input
        // is, while 2^33 still exceeds the largest limit ipv4_parse tests, 2^32.
        if (value > (uint64_t{1} << 33))
            value = uint64_t{1} << 33;
    }
    return value;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
    if (input.empty())
        return false;
    if (input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty())
            return false; // the single empty label of "."
    }
    // Only the last label decides, after one trailing dot is dropped, so "a.5." counts as ending
    // in a number and "5.a" does not.
    auto dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    return ipv4_number_parse(last).has_value();
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<uint32_t> ipv4_parse(std::string_view input) {
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    if (!input.empty() && input.back() == '.' && input.size() > 1)
        input.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t dot = input.find('.', start);
        std::string_view part = input.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Tested before the part is stored, so a fifth part cannot write past the array.
        if (count == 4)
            return std::nullopt;
        auto number = ipv4_number_parse(part);
        if (!number)
            return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // The last number fills all bytes the earlier ones leave. With three parts its limit is 2^16:
    // "1.2.3" becomes 1·2^24 + 2·2^16 + 3, which is 1.2.0.3. A single number may use all 32 bits.
    if (numbers[count - 1] >= (uint64_t{1} << (8 * (5 - count))))
        return std::nullopt;
    uint64_t ipv4 = numbers[count - 1];
    for (size_t i = 0; i + 1 < count; ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string ipv4_serialize(uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<std::array<uint16_t, 8>> ipv6_parse(std::string_view input) {
    std::array<uint16_t, 8> address{};
    int piece_index = 0;
    // Index of the piece right after the "::" gap, or -1 while none has been seen.
    int compress = -1;
    size_t pointer = 0;
    const size_t n = input.size();
    // Reads past the end give -1. The unsigned cast keeps a 0xFF byte from looking like that end
    // mark.
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(pointer) == ':') {
            // A second "::" would leave the lengths of both gaps undecided.
            if (compress != -1)
                return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Stops after four digits; a fifth is then neither ':' nor '.' nor the end, and the
        // address is refused below.
        while (length < 4 && at(pointer) != -1 &&
               is_ascii_hex_digit(static_cast<char>(at(pointer)))) {
            value = value * 0x10 + hex_value(static_cast<char>(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them
            // again as decimal.
            pointer -= length;
            // The tail fills two pieces, so it can start at piece 6 at the latest.
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer))))
                    return std::nullopt;
                while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
                    int number = at(pointer) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share one piece: 192 and then 168 give 192·256 + 168 =
                // 0xC0A8. The index therefore advances after the second and fourth number.
                address[piece_index] =
                    static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single ':' may not end the address. In "1::" the second ':' is still ahead here,
            // so it passes.
            if (at(pointer) == -1)
                return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces read after the gap to the end, last one first, leaving zeros between.
        // For "1::2" the 2 sits at index 2 with compress 2, so one swap puts it at index 7.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::", all eight pieces must be written out.
        return std::nullopt;
    }
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer, with the brackets of the host serializer.
std::string ipv6_serialize(const std::array<uint16_t, 8>& address) {
    int compress = -1;
    // Starting at 1 means a lone zero piece is not shortened. The strict comparison below keeps
    // the first of equally long runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            // After an earlier piece one ':' has already been written, so a second completes the
            // "::"; at index 0 both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (piece >> shift) & 0xF;
            // Skips leading zeros but keeps the last digit: 0x0db8 gives "db8" and 0 gives "0".
            if (digit || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

struct UidnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// ICU's UTS #46 processor is immutable and thread-safe once opened.
const UIDNA* uts46() {
    // Initialised once, even with concurrent first calls. If ICU fails to open, the null stays for
    // the life of the process and domain_to_ascii refuses every name that needs it.
    static const std::unique_ptr<UIDNA, UidnaDeleter> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status);
        return std::unique_ptr<UIDNA, UidnaDeleter>(U_SUCCESS(status) ? created : nullptr);
    }();
    return idna.get();
}

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

// Decodes in a single pass and copies a malformed escape such as "%zz" as it stands. Decoded bytes
// are not scanned again: "%2541" gives "%41".
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    std::string result;
    // ASCII input is only lowercased, "xn--" labels included: browsers leave ASCII hosts alone and
    // the conformance data expects "xn--a" to survive. One pass lowercases and checks.
    if (!be_strict && is_ascii(domain)) {
        result.resize(domain.size());
        bool forbidden = false;
        for (size_t i = 0; i < domain.size(); ++i) {
            char c = domain[i];
            forbidden |= forbidden_domain_code_point[static_cast<unsigned char>(c)];
            result[i] = ascii_lower(c);
        }
        if (forbidden || result.empty())
            return std::nullopt;
        return result;
    } else {
        const UIDNA* idna = uts46();
        if (!idna)
            return std::nullopt;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        // A first guess at the size; a longer result takes the overflow path below.
        result.resize(std::max<size_t>(domain.size() * 4, 64));
        int32_t length = uidna_nameToASCII_UTF8(
            idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
            static_cast<int32_t>(result.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the length it needs. Status must be cleared before the
            // second call, because ICU functions do nothing when entered with a failure status.
            status = U_ZERO_ERROR;
            info = UIDNA_INFO_INITIALIZER;
            result.resize(length);
            length = uidna_nameToASCII_UTF8(idna, domain.data(),
                                            static_cast<int32_t>(domain.size()), result.data(),
                                            static_cast<int32_t>(result.size()), &info, &status);
        }
        if (U_FAILURE(status))
            return std::nullopt;
        result.resize(length);
        uint32_t errors = info.errors;
        if (!be_strict) {
            // CheckHyphens and VerifyDnsLength are off unless strict; ICU reports them anyway.
            errors &= ~(UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
        }
        if (errors != 0)
            return std::nullopt;
    }
    // Checked after mapping, since IDNA can turn a non-ASCII character into a forbidden one, such
    // as a fullwidth '%' into '%'.
    if (result.empty() || contains(result, forbidden_domain_code_point))
        return std::nullopt;
    return result;
}

namespace detail {

std::optional<Host> host_parse(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" is refused here, as its last character is not ']'.
        if (input.back() != ']' || input.size() < 2)
            return std::nullopt;
        auto address = ipv6_parse(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return Host{ipv6_serialize(*address), HostType::IPv6};
    }
    if (is_opaque) {
        // https://url.spec.whatwg.org/#concept-opaque-host-parser
        if (contains(input, forbidden_host_code_point))
            return std::nullopt;
        // The type is taken from the raw input; encoding never makes an empty host non-empty.
        Host host{{}, input.empty() ? HostType::Empty : HostType::Opaque};
        append_percent_encoded(host.serialized, input, c0_control_percent_encode_set);
        return host;
    }
    // Escapes are decoded before normalization, so "ex%61mple" and "example" give the same host.
    std::optional<std::string> ascii_domain;
    if (input.find('%') == std::string_view::npos)
        ascii_domain = domain_to_ascii(input, false);
    else
        ascii_domain = domain_to_ascii(percent_decode(input), false);
    if (!ascii_domain)
        return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) {
        auto address = ipv4_parse(*ascii_domain);
        if (!address)
            return std::nullopt;
        return Host{ipv4_serialize(*address), HostType::IPv4};
    }
    return Host{std::move(*ascii_domain), HostType::Domain};
}

} // namespace detail
} // namespace velto::url
