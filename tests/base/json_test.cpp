// The bounded reader of outside JSON: each bound at its edge, and hostile text answered with an
// error rather than an exception or a crash.

#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

std::string nested(int depth, std::string_view inner = "0") {
    return std::string(size_t(depth), '[') + std::string(inner) + std::string(size_t(depth), ']');
}

TEST(ReadJson, AnswersEachBoundAndMalformedTextWithItsOwnError) {
    // The bounds are 64 bytes and 4 levels. The size rows count their quotes: 62 letters and 2
    // quotes make 64 and pass, 63 letters make 65 and fail.
    const JsonBounds bounds{64, 4};
    struct Row {
        std::string what;
        std::string text;
        std::string error; // empty: accepted
    };
    // In the row with brackets inside strings, the escaped quote must not end the second string;
    // if it did, the five brackets after it would count on top of the outer one and give 6 levels,
    // over the limit of 4.
    const Row rows[] = {
        {"depth at the limit", nested(4), ""},
        {"depth one beyond", nested(5), "the input is nested deeper than 4 levels"},
        {"objects count as arrays do", R"({"a":{"b":{"c":{"d":{}}}}})",
         "the input is nested deeper than 4 levels"},
        {"brackets inside strings are text", R"(["[[[[[[", "{{{{{{\"[[[[["])", ""},
        {"an escaped backslash ends before the quote", R"(["\\", [[[1]]]])", ""},
        {"size at the limit", "\"" + std::string(62, 'x') + "\"", ""},
        {"size one beyond", "\"" + std::string(63, 'x') + "\"",
         "the input is too large: 65 bytes (limit 64)"},
        {"number beyond a double", "[1e999]", "the input holds a number out of range"},
        {"negative number beyond a double", "-1e999", "the input holds a number out of range"},
        {"tiny number rounds to zero", "1e-999", ""},
        {"unclosed", "[1,", "the input is not valid JSON"},
        {"empty", "", "the input is not valid JSON"},
        {"closing brackets first", "]]]][[[[", "the input is not valid JSON"},
        {"invalid UTF-8 in a string", "\"\xff\"", "the input is not valid JSON"},
        {"trailing garbage", "{} x", "the input is not valid JSON"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto value = read_json(row.text, bounds, "the input");
        if (row.error.empty()) {
            EXPECT_TRUE(value.has_value()) << value.error().message();
        } else {
            // Stops the test before error() is read from a result that holds a value.
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error().message(), row.error);
            EXPECT_EQ(value.error().kind(), ErrorKind::Parse);
        }
    }
}

TEST(ReadJson, HostileNestingIsRefusedBeforeAnythingIsBuilt) {
    // Deep enough that a recursive builder or destructor would exhaust the stack.
    const std::string deep = nested(1'000'000);
    // The size bound is the text's own length, 2,000,001 bytes, so only the depth bound can refuse
    // it.
    auto value = read_json(deep, {deep.size(), 128}, "the message");
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().message(), "the message is nested deeper than 128 levels");
    // The answer is capped at one level past the limit, so a million levels are reported as 129; a
    // text within the limit gets its true depth, as the next line shows with 3.
    EXPECT_EQ(json_nesting(deep, 128), 129);
    EXPECT_EQ(json_nesting(nested(3), 128), 3);
}

} // namespace
} // namespace velto
