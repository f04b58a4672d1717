#pragma once
// RFC 3339 date-time (https://www.rfc-editor.org/rfc/rfc3339#section-5.6): parse and write.

#include "base/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velto::update {

struct DateTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0; // east of UTC

    // "2024-05-01T10:00:00Z", "2024-05-01t10:00:00.5+02:00". A leap second (:60) is read as the
    // last representable instant of the preceding second.
    static Result<DateTime> parse(std::string_view text);

    // Z for a zero offset; the fraction only when not zero, without trailing zeros. Fails for a
    // year outside 0..9999, which RFC 3339 cannot express.
    [[nodiscard]] Result<std::string> format() const;

    bool operator==(const DateTime&) const = default;
};

} // namespace velto::update
