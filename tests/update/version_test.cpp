// Semantic versions (parse, text, order) and RFC 3339 dates.

#include "update/rfc3339.h"
#include "update/semver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace velto::update {
namespace {

SemVer v(std::string_view text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
    return parsed.value_or(SemVer{});
}

TEST(SemVerOrder, PairsCompareAsTheUpdateDecisionNeeds) {
    struct Row {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    const Row rows[] = {
        // The update decision's own cases.
        {"0.1.1", "0.1.1", std::strong_ordering::equal},
        {"0.1.2-beta.1", "0.1.1", std::strong_ordering::greater},
        {"0.1.1-beta.1", "0.1.1", std::strong_ordering::less},
        {"0.1.1+build.5", "0.1.1", std::strong_ordering::greater},
        // Numeric fields by value, not text.
        {"0.10.0", "0.9.0", std::strong_ordering::greater},
        {"2.0.0", "10.0.0", std::strong_ordering::less},
        {"18446744073709551615.0.0", "1.0.0", std::strong_ordering::greater},
        // Pre-release precedence.
        {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
        {"1.0.0-1", "1.0.0-alpha", std::strong_ordering::less},
        {"1.0.0-beta.11", "1.0.0-beta.2", std::strong_ordering::greater},
        {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", std::strong_ordering::greater},
        {"1.0.0-Beta", "1.0.0-beta", std::strong_ordering::less}, // ASCII: upper case first
        {"1.0.0-alpha-1", "1.0.0-alpha", std::strong_ordering::greater},
        // Build metadata only decides at equal precedence.
        {"1.0.0-rc.1+zzz", "1.0.0", std::strong_ordering::less},
        {"1.0.0+zzz", "1.0.1", std::strong_ordering::less},
        {"1.0.0+1", "1.0.0+01", std::strong_ordering::less},
        {"1.0.0+001", "1.0.0+01", std::strong_ordering::greater},
        {"1.0.0+2", "1.0.0+01", std::strong_ordering::greater},
        {"1.0.0+0", "1.0.0+00", std::strong_ordering::less},
        {"1.0.0+99999999999999999999999", "1.0.0+9", std::strong_ordering::greater},
        {"1.0.0+a", "1.0.0+9", std::strong_ordering::greater},
        {"1.0.0+a.1", "1.0.0+a", std::strong_ordering::greater},
        {"1.0.0+build.5", "1.0.0+build.5", std::strong_ordering::equal},
        {"1.0.0+B", "1.0.0+a", std::strong_ordering::less},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        EXPECT_TRUE((v(row.a) <=> v(row.b)) == row.expected);
        // The order is antisymmetric.
        EXPECT_TRUE((v(row.b) <=> v(row.a)) == (0 <=> (v(row.a) <=> v(row.b))));
    }
}

TEST(SemVerOrder, ShuffledChainSortsBack) {
    const std::vector<std::string> chain = {
        "0.9.9",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta",   "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0-rc.1+b", "1.0.0",        "1.0.0+1",       "1.0.0+01",
        "1.0.0+2",      "1.0.0+a",      "1.0.0+a.0",     "1.0.1-0",
        "1.0.1",        "1.1.0",        "2.0.0",
    };
    std::vector<SemVer> versions;
    for (const auto& t : chain)
        versions.push_back(v(t));
    std::mt19937 rng(7);
    for (int round = 0; round < 5; ++round) {
        auto shuffled = versions;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        std::sort(shuffled.begin(), shuffled.end());
        for (size_t i = 0; i < chain.size(); ++i)
            EXPECT_EQ(shuffled[i].to_string(), chain[i]);
    }
}

TEST(SemVerParse, ValidTextsRoundTrip) {
    for (const char* text : {"0.0.0", "1.2.3", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--",
                             "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+0001.000",
                             "18446744073709551615.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(v(text).to_string(), text);
    }
}

TEST(SemVerParse, InvalidTextsNameTheirDefect) {
    struct Row {
        const char* text;
        const char* error;
    };
    const Row rows[] = {
        {"", "empty string, expected a semver version"},
        {"1", "unexpected end of input while parsing major version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto parsed = SemVer::parse(row.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message(), row.error);
    }
}

TEST(Rfc3339, ParsesAndWritesBack) {
    struct Row {
        const char* text;
        const char* written; // nullptr: refused
    };
    const Row rows[] = {
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.500Z", "2024-05-01T10:00:00.5Z"},
        {"2024-05-01T10:00:00.123456789123-05:30", "2024-05-01T10:00:00.123456789-05:30"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-13-01T00:00:00Z", nullptr},
        {"2024-05-01 10:00:00Z", nullptr},
        {"2024-05-01T10:00:00", nullptr},
        {"2024-05-01T24:00:00Z", nullptr},
        {"2024-05-01T10:00:00.Z", nullptr},
        {"2024-05-01T10:00:00Z ", nullptr},
        {"2024-05-01T12:00:60Z", nullptr},
        {"2024-5-01T10:00:00Z", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto parsed = DateTime::parse(row.text);
        if (!row.written) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error().message();
        auto written = parsed->format();
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, row.written);
    }
}

} // namespace
} // namespace velto::update
