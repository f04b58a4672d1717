#include "base/error.h"
#include "base/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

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

} // namespace
} // namespace velto
