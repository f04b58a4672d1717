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
