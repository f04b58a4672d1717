#pragma once

#include <string_view>

namespace velto {

// Sends every byte on a socket: a short write goes on with the rest and EINTR retries. Returns
// false on any other failure (a peer that has gone, a send timeout); MSG_NOSIGNAL keeps a vanished
// peer from raising SIGPIPE even where the process has not ignored it.
[[nodiscard]] bool send_all(int fd, std::string_view bytes);

} // namespace velto
