#pragma once
// Semantic Versioning 2.0.0 (https://semver.org/spec/v2.0.0.html): parsing, the normalised text
// form and a total order. The order is the standard's precedence (section 11), extended so that
// versions of equal precedence are told apart by their build metadata; see operator<=>.
//
// A SemVer is a plain value, usable from any thread.

#include "base/error.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers
    std::vector<std::string> build; // build metadata identifiers

    // The whole text must be a version: no "v", no blanks. The error text names the first defect.
    static Result<SemVer> parse(std::string_view text);

    // "1.4.0-beta.1+build.5"
    [[nodiscard]] std::string to_string() const;

    // Precedence first (major, minor, patch numerically; a pre-release below its release;
    // pre-release identifiers one by one, numeric by value and below alphanumeric, alphanumeric
    // by ASCII, more above fewer). At equal precedence build metadata decides: none below some;
    // identifiers one by one, numeric by value with leading zeros ignored and, at equal value,
    // more leading zeros above fewer; numeric below alphanumeric; alphanumeric by ASCII; more
    // identifiers above fewer. Two versions compare equal only when their texts are equal.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

} // namespace velto::update
