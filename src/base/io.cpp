/*
 * Drains a buffer into a socket, looping until the view of unsent bytes is empty.
 */
#include "base/io.h"

#include <sys/socket.h>

#include <cerrno>

namespace velto {

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Earlier passes may already have sent a prefix; the caller cannot tell how much.
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace velto
