#include "base/ascii.h"
#include "base/error.h"
#include "base/process.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>

namespace velto {
namespace {

TEST(Error, FromErrnoNamesTheCallAndTheSystemText) {
    auto error = Error::from_errno("bind", EADDRINUSE);
    EXPECT_EQ(error.message(), "bind: Address already in use");
    EXPECT_EQ(error.kind(), ErrorKind::Io);
    EXPECT_EQ(error.code(), EADDRINUSE);
}

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9')
        return make_error(ErrorKind::Parse, "not a digit");
    return c - '0';
}

Result<void> check(bool ok) {
    if (!ok)
        return make_error("refused");
    return {};
}

// Both shapes of the propagation helper: a value unwrapped, a Result<void> checked, and the first
// error returned unchanged without running what follows it.
Result<int> sum_of_digits(char a, char b, bool allowed, int& steps) {
    VELTO_TRY(check(allowed));
    ++steps;
    int first = VELTO_TRY(parse_digit(a));
    ++steps;
    return first + VELTO_TRY(parse_digit(b));
}

TEST(Error, TryUnwrapsValuesAndReturnsTheFirstError) {
    struct Row {
        char a, b;
        bool allowed;
        Result<int> expected;
        int steps;
    };
    const Row rows[] = {
        {'4', '5', true, 9, 2},
        {'x', '5', true, make_error(ErrorKind::Parse, "not a digit"), 1},
        {'4', 'y', true, make_error(ErrorKind::Parse, "not a digit"), 2},
        {'4', '5', false, make_error("refused"), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(1, row.a) + row.b);
        int steps = 0;
        EXPECT_EQ(sum_of_digits(row.a, row.b, row.allowed, steps), row.expected);
        EXPECT_EQ(steps, row.steps);
    }
}

TEST(UniqueFd, ClosesOnceAndTransfersOwnership) {
    int raw = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(raw, 0);
    {
        UniqueFd a(raw);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), raw);
        UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), raw);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// Each ill-formed input is a case the Unicode Standard's Table 3-8 or the Encoding Standard pins:
// one U+FFFD per maximal subpart, never one per byte and never one for a whole run.
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        const char* name;
        std::string bytes;
        std::string lossy;
    };
    const Row rows[] = {
        {"ascii", "abc", "abc"},
        {"two three four", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"truncated three", "\xE2\x82" "a", fffd + "a"},
        {"truncated four", "\xF0\x9F\x98", fffd},
        {"lone continuation", "\x80\x80", fffd + fffd},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"overlong three", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"lead F5", "\xF5\x80", fffd + fffd},
        {"broken by a lead", "\xE2\xC3\xA9", fffd + "\xC3\xA9"},
        {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(utf8_lossy(row.bytes), row.lossy);
        EXPECT_EQ(is_valid_utf8(row.bytes), row.lossy == row.bytes);
        // The code-point form agrees with the byte form.
        EXPECT_EQ(code_points_to_utf8(utf8_to_code_points(row.bytes)), row.lossy);
    }
}

TEST(Utf8, StepsGiveValueAndLength) {
    struct Row {
        std::string bytes;
        Utf8Step step;
        Utf8Step or_byte;
    };
    const Row rows[] = {
        {"A", {'A', 1, true}, {'A', 1, true}},
        {"\xF0\x9F\x98\x80", {0x1F600, 4, true}, {0x1F600, 4, true}},
        {"\xE2\x82", {0xFFFD, 2, false}, {0xE2, 1, false}},
        {"\xC0\x80", {0xFFFD, 1, false}, {0xC0, 1, false}},
        {"\xFF", {0xFFFD, 1, false}, {0xFF, 1, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        auto step = decode_utf8_at(row.bytes, 0);
        EXPECT_EQ(step.code_point, row.step.code_point);
        EXPECT_EQ(step.length, row.step.length);
        EXPECT_EQ(step.valid, row.step.valid);
        auto or_byte = decode_utf8_at_or_byte(row.bytes, 0);
        EXPECT_EQ(or_byte.code_point, row.or_byte.code_point);
        EXPECT_EQ(or_byte.length, row.or_byte.length);
        EXPECT_EQ(or_byte.valid, row.or_byte.valid);
    }
}

// Only A-Z fold: bytes above 0x7F are parts of UTF-8 sequences and a locale-aware tolower would
// turn a Latin-1 capital lead byte (0xC3) into another byte.
TEST(Ascii, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(ascii_lowercase("VELTO://Open?ID=Z@[]"), "velto://open?id=z@[]");
    EXPECT_EQ(ascii_lowercase("\xC3\x89\xC0I"), "\xC3\x89\xC0i");
    EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(ascii_iequals("overlay", "overlay "));
    EXPECT_FALSE(ascii_iequals("@", "`")); // 0x40 and 0x60 differ only by the case bit
    EXPECT_FALSE(ascii_iequals("\xC3", "\xE3"));
}

TEST(Process, OwnExecutablePathNamesThisTestProgram) {
    auto path = own_executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::path(path).filename(), "base_tests");
}

} // namespace
} // namespace velto
