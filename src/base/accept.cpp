/*
 * Wraps accept4 so that each new descriptor has an owner at once, and builds an endless accept
 * loop on top of it.
 */
#include "base/accept.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace velto {

Result<UniqueFd> accept_connection(int listen_fd, int flags) {
    int fd;
    do {
        fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::unexpected(Error::from_errno("accept"));
    return UniqueFd(fd);
}

bool accept_failure_lasts(int code) {
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

void pause_after_accept_failure(int code) {
    if (accept_failure_lasts(code))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void accept_forever(int listen_fd, const std::function<void(UniqueFd)>& serve) {
    for (;;) {
        auto connection = accept_connection(listen_fd);
        if (!connection) {
            // After ECONNABORTED this returns at once and the loop accepts again; after EMFILE it
            // first waits 10 ms.
            pause_after_accept_failure(connection.error().code());
            continue;
        }
        // The next accept waits until this call returns.
        serve(std::move(*connection));
    }
}

} // namespace velto
