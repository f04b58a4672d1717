// The shared accept step: descriptors close on exec, failures carry errno, and only the failures
// that will repeat at once ask for a pause.

#include "base/accept.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace velto {
namespace {

TEST(AcceptConnection, ReturnsAConnectionThatClosesOnExecOrTheErrno) {
    int pair[2];
    // A listening socket with one queued connection: an abstract Unix address, nothing on disk.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "velto-accept-test-" + std::to_string(::getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);

    auto nothing_waiting = accept_connection(listener.get());
    ASSERT_FALSE(nothing_waiting.has_value());
    EXPECT_EQ(nothing_waiting.error().code(), EAGAIN);
    EXPECT_FALSE(accept_failure_lasts(EAGAIN));

    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    auto connection = accept_connection(listener.get(), SOCK_NONBLOCK);
    ASSERT_TRUE(connection.has_value()) << connection.error().message();
    EXPECT_TRUE(::fcntl(connection->get(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(connection->get(), F_GETFL) & O_NONBLOCK);

    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    auto not_listening = accept_connection(a.get());
    ASSERT_FALSE(not_listening.has_value());
    EXPECT_EQ(not_listening.error().code(), EINVAL);
}

TEST(AcceptConnection, OnlyResourceExhaustionLasts) {
    for (int code : {EMFILE, ENFILE, ENOBUFS, ENOMEM})
        EXPECT_TRUE(accept_failure_lasts(code)) << code;
    for (int code : {EAGAIN, ECONNABORTED, EINVAL, EPROTO, EPERM})
        EXPECT_FALSE(accept_failure_lasts(code)) << code;
}

} // namespace
} // namespace velto
