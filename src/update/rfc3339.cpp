/*
 * Reads a date-time strictly from left to right and writes one back as text. parse moves a Reader
 * over the input and returns at the first component that fails, checking each range right after
 * the digits are read, because later steps rely on it. The leap second is settled last, once the
 * offset is known. format checks the year and the offset and takes the other fields as they are.
 */
#include "update/rfc3339.h"

#include "update/format.h"

namespace velto::update {

namespace {

bool is_leap(int y) {
    // 2024 and 2000 are leap years, 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// m must be 1 to 12, as it indexes the table; parse checks the month before it asks for the day
// limit.
int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

class Reader {
public:
    explicit Reader(std::string_view t) : m_text(t) {}

    // Exactly `width` digits, named by `component` in the error.
    Result<int> digits(int width, std::string_view component) {
        int value = 0;
        for (int i = 0; i < width; ++i) {
            // Signs and blanks are refused like any other non-digit, so "5-" fails for a width of
            // 2.
            if (m_pos >= m_text.size() || m_text[m_pos] < '0' || m_text[m_pos] > '9')
                return make_error(ErrorKind::Parse,
                                  format("the '{}' component could not be parsed", component));
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return value;
    }
    // Consumes one character, which may be any of those in `accepted`: "Tt" allows either case.
    Result<void> literal(std::string_view accepted) {
        if (m_pos >= m_text.size() || accepted.find(m_text[m_pos]) == std::string_view::npos)
            return make_error(ErrorKind::Parse, "a character literal was not valid");
        ++m_pos;
        return {};
    }
    [[nodiscard]] bool next_is(char c) const { return m_pos < m_text.size() && m_text[m_pos] == c; }
    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    // Has no bounds check, so callers first make sure that a character is left.
    char take() { return m_text[m_pos++]; }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

Result<void> in_range(int value, int lo, int hi, std::string_view component) {
    if (value < lo || value > hi)
        return make_error(ErrorKind::Parse,
                          format("the '{}' component could not be parsed", component));
    return {};
}

} // namespace

Result<DateTime> DateTime::parse(std::string_view text) {
    Reader r(text);
    DateTime d;
    d.year = VELTO_TRY(r.digits(4, "year"));
    VELTO_TRY(r.literal("-"));
    d.month = VELTO_TRY(r.digits(2, "month"));
    VELTO_TRY(in_range(d.month, 1, 12, "month"));
    VELTO_TRY(r.literal("-"));
    d.day = VELTO_TRY(r.digits(2, "day"));
    VELTO_TRY(in_range(d.day, 1, days_in_month(d.year, d.month), "day"));
    VELTO_TRY(r.literal("Tt"));
    d.hour = VELTO_TRY(r.digits(2, "hour"));
    VELTO_TRY(in_range(d.hour, 0, 23, "hour"));
    VELTO_TRY(r.literal(":"));
    d.minute = VELTO_TRY(r.digits(2, "minute"));
    VELTO_TRY(in_range(d.minute, 0, 59, "minute"));
    VELTO_TRY(r.literal(":"));
    d.second = VELTO_TRY(r.digits(2, "second"));
    // 60 passes for now; whether a leap second is possible here depends on the offset, which has
    // not been read yet.
    VELTO_TRY(in_range(d.second, 0, 60, "second"));
    if (r.next_is('.')) {
        r.take();
        int count = 0;
        std::uint32_t nanos = 0;
        while (!r.at_end() && !r.next_is('Z') && !r.next_is('z') && !r.next_is('+') &&
               !r.next_is('-')) {
            char c = r.take();
            if (c < '0' || c > '9')
                return make_error(ErrorKind::Parse,
                                  "the 'subsecond' component could not be parsed");
            // Digits after the ninth are still validated but dropped, so the fraction is cut off,
            // not rounded; this also keeps nanos within 32 bits.
            if (count < 9)
                nanos = nanos * 10 + (c - '0');
            ++count;
        }
        if (count == 0)
            return make_error(ErrorKind::Parse, "the 'subsecond' component could not be parsed");
        // Scales to nanoseconds: ".5" gives 5 with a count of 1, and eight multiplications make it
        // 500000000.
        for (int i = count; i < 9; ++i)
            nanos *= 10;
        d.nanosecond = nanos;
    }
    if (r.next_is('Z') || r.next_is('z')) {
        r.take();
    } else if (r.next_is('+') || r.next_is('-')) {
        int sign = r.take() == '-' ? -1 : 1;
        int oh = 0, om = 0;
        oh = VELTO_TRY(r.digits(2, "offset hour"));
        VELTO_TRY(in_range(oh, 0, 23, "offset hour"));
        VELTO_TRY(r.literal(":"));
        om = VELTO_TRY(r.digits(2, "offset minute"));
        VELTO_TRY(in_range(om, 0, 59, "offset minute"));
        // The sign covers hours and minutes together: "-05:30" becomes -330.
        d.offset_minutes = sign * (oh * 60 + om);
    } else {
        return make_error(ErrorKind::Parse, "the 'offset hour' component could not be parsed");
    }
    if (!r.at_end())
        return make_error(ErrorKind::Parse,
                          "unexpected trailing characters; the end of input was expected");
    // Adding two days keeps the sum positive before the remainder is taken. 00:59:60+01:00 gives
    // 59 - 60 + 2880 = 2879, and 2879 % 1440 = 1439, which is 23:59 UTC and accepted.
    if (d.second == 60) {
        // A leap second can only end a UTC day; keep the instant just before it.
        int utc_minutes = (d.hour * 60 + d.minute - d.offset_minutes + 2 * 1440) % 1440;
        if (utc_minutes != 23 * 60 + 59)
            return make_error(ErrorKind::Parse, "the 'second' component could not be parsed");
        d.second = 59;
        d.nanosecond = 999'999'999;
    }
    return d;
}

Result<std::string> DateTime::format() const {
    if (year < 0 || year > 9999 || offset_minutes <= -24 * 60 || offset_minutes >= 24 * 60)
        return make_error(ErrorKind::Parse, "Failed to format date");
    std::string s = zero_pad(year, 4) + "-" + zero_pad(month, 2) + "-" + zero_pad(day, 2) + "T" +
                    zero_pad(hour, 2) + ":" + zero_pad(minute, 2) + ":" + zero_pad(second, 2);
    if (nanosecond != 0) {
        std::string frac = zero_pad(nanosecond, 9);
        // Ends before the string is empty, since a nonzero value has a nonzero digit: "500000000"
        // shrinks to "5".
        while (frac.back() == '0')
            frac.pop_back();
        s += '.' + frac;
    }
    if (offset_minutes == 0) {
        s += 'Z';
    } else {
        // Splitting the absolute value keeps the sign out of both parts: -330 is written as
        // "-05:30".
        int m = offset_minutes < 0 ? -offset_minutes : offset_minutes;
        s += (offset_minutes < 0 ? "-" : "+") + zero_pad(m / 60, 2) + ":" + zero_pad(m % 60, 2);
    }
    return s;
}

} // namespace velto::update
