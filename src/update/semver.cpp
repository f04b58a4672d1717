/*
 * Parses version texts, writes them back and puts them in order. parse moves a Reader through the
 * core numbers, then an optional pre-release after '-', then optional build metadata after '+',
 * and requires the text to end there. An empty pre or build list means that the part is absent,
 * and parse never stores an empty identifier; printing and comparing both build on this. The
 * comparison goes from the heaviest field to the lightest and leaves the two lists to
 * compare_identifiers.
 */
#include "update/semver.h"

#include "update/format.h"
#include <algorithm>

namespace velto::update {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty text, which also keeps empty texts away from compare_numeric.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// Control characters are shown as a hex escape, so that a line break in the input does not split
// the error text.
std::string quoted(char c) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        return "'\\u{" + hex_byte(static_cast<unsigned char>(c), HexCase::Lower) + "}'";
    return format("'{}'", c);
}

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    // Reads without a bounds check; test at_end first.
    [[nodiscard]] char peek() const { return m_text[m_pos]; }
    void advance() { ++m_pos; }

    // numeric identifier of the core: "0" or a digit 1-9 followed by digits (section 2).
    Result<std::uint64_t> number(std::string_view what) {
        if (at_end())
            return make_error(ErrorKind::Parse,
                              format("unexpected end of input while parsing {}", what));
        if (!is_digit(peek()))
            return make_error(ErrorKind::Parse, format("unexpected character {} while "
                                                       "parsing {}",
                                                       quoted(peek()), what));
        size_t start = m_pos;
        std::uint64_t value = 0;
        while (!at_end() && is_digit(peek())) {
            unsigned digit = peek() - '0';
            // Tested before multiplying, since the product itself could wrap. With value
            // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a digit 6
            // lowers the bound to 1844674407370955160 and is refused.
            if (value > (UINT64_MAX - digit) / 10)
                return make_error(ErrorKind::Parse, format("value of {} exceeds u64::MAX", what));
            value = value * 10 + digit;
            advance();
        }
        // "0" passes and "01" fails. The test follows the whole run of digits, so an overflow is
        // reported first.
        if (m_pos - start > 1 && m_text[start] == '0')
            return make_error(ErrorKind::Parse, format("invalid leading zero in {}", what));
        return value;
    }

    // dot-separated identifiers of a pre-release (section 9) or build metadata (section 10).
    Result<std::vector<std::string>> identifiers(std::string_view what, bool numeric_no_zero) {
        std::vector<std::string> out;
        for (;;) {
            size_t start = m_pos;
            while (!at_end() && is_identifier_char(peek()))
                advance();
            std::string_view id = m_text.substr(start, m_pos - start);
            if (id.empty()) {
                // Separates a wrong character from a missing identifier: "1.0.0-_" names the '_',
                // while "1.0.0-" and "1.0.0-a..b" report an empty segment.
                if (!at_end() && peek() != '.' && peek() != '+')
                    return make_error(
                        ErrorKind::Parse,
                        format("unexpected character {} while parsing {}", quoted(peek()), what));
                return make_error(ErrorKind::Parse, format("empty identifier segment in {}", what));
            }
            // "01" is refused where the flag is set, but "01a" is not, because it is alphanumeric.
            // Build metadata clears the flag and keeps its zeros.
            if (numeric_no_zero && all_digits(id) && id.size() > 1 && id[0] == '0')
                return make_error(ErrorKind::Parse, format("invalid leading zero in {}", what));
            out.emplace_back(id);
            // Stops on the character after the last identifier without consuming it; parse decides
            // whether a '+' or the end may follow.
            if (at_end() || peek() != '.')
                return out;
            advance();
        }
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Compares numeric texts by value; neither is empty.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        size_t i = 0;
        // Leaves the last digit in place, so "000" becomes "0" and not an empty text.
        while (i + 1 < s.size() && s[i] == '0')
            ++i;
        return s.substr(i);
    };
    std::string_view va = strip(a), vb = strip(b);
    // Without leading zeros the longer number is the larger: "10" beats "9". Equal lengths order
    // as text. No conversion takes place, so identifiers of any length compare without overflow.
    if (va.size() != vb.size())
        return va.size() <=> vb.size();
    if (auto c = va.compare(vb); c != 0)
        return c <=> 0;
    return std::strong_ordering::equal;
}

// Equal serves pre-releases, where parse has already refused leading zeros; MoreRanksHigher serves
// build metadata, where "01" and "1" must not compare equal.
enum class LeadingZeros { Equal, MoreRanksHigher };

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b, LeadingZeros zeros) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        bool na = all_digits(a[i]), nb = all_digits(b[i]);
        if (na && nb) {
            if (auto c = compare_numeric(a[i], b[i]); c != 0)
                return c;
            // Equal value: with build metadata the longer text has more leading zeros.
            if (zeros == LeadingZeros::MoreRanksHigher && a[i].size() != b[i].size())
                return a[i].size() <=> b[i].size();
        } else if (na != nb) {
            // A numeric identifier ranks below an alphanumeric one, so "1" comes before "a".
            return na ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = a[i].compare(b[i]); c != 0) {
            return c <=> 0;
        }
    }
    // All shared identifiers are equal here, so the longer list wins: "alpha" is below "alpha.1".
    return a.size() <=> b.size();
}

} // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    if (text.empty())
        return make_error(ErrorKind::Parse, "empty string, expected a semver version");
    Reader r(text);
    SemVer v;
    // `after` names the number just read, so the error tells where the dot was expected.
    auto dot = [&](std::string_view after) -> Result<void> {
        if (r.at_end())
            return make_error(ErrorKind::Parse,
                              format("unexpected end of input while parsing {}", after));
        if (r.peek() != '.')
            return make_error(ErrorKind::Parse,
                              format("unexpected character {} after {}", quoted(r.peek()), after));
        r.advance();
        return {};
    };
    v.major = VELTO_TRY(r.number("major version number"));
    VELTO_TRY(dot("major version number"));
    v.minor = VELTO_TRY(r.number("minor version number"));
    VELTO_TRY(dot("minor version number"));
    v.patch = VELTO_TRY(r.number("patch version number"));
    if (!r.at_end() && r.peek() == '-') {
        r.advance();
        v.pre = VELTO_TRY(r.identifiers("pre-release identifier", true));
    }
    if (!r.at_end() && r.peek() == '+') {
        r.advance();
        v.build = VELTO_TRY(r.identifiers("build metadata", false));
    }
    if (!r.at_end()) {
        // Names the last part that was read; a list is non-empty exactly when its part was
        // present.
        std::string_view after = !v.build.empty() ? "build metadata"
                                 : !v.pre.empty() ? "pre-release identifier"
                                                  : "patch version number";
        return make_error(ErrorKind::Parse,
                          format("unexpected character {} after {}", quoted(r.peek()), after));
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string s = format("{}.{}.{}", major, minor, patch);
    auto join = [&](char lead, const std::vector<std::string>& ids) {
        for (size_t i = 0; i < ids.size(); ++i) {
            // The first identifier gets the lead character and the others a dot; an empty list
            // adds nothing.
            s += i == 0 ? lead : '.';
            s += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return s;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // Section 11.3: a pre-release ranks below the release it precedes.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // From here both versions have a pre-release or neither has; two empty lists compare equal.
    if (auto c = compare_identifiers(a.pre, b.pre, LeadingZeros::Equal); c != 0)
        return c;
    // The reverse of the pre-release rule: "1.0.0" ranks below "1.0.0+1".
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(a.build, b.build, LeadingZeros::MoreRanksHigher);
}

} // namespace velto::update
