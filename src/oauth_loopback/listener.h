#pragma once
// The sign-in loopback listener: HTTP/1.1 on 127.0.0.1:47821, answering the browser's redirect
// at the end of a sign-in and handing its query to the web application in the `main` window.
//
// It runs on a thread of its own for the life of the process and serves one connection at a
// time with blocking sockets. Writes never raise SIGPIPE (MSG_NOSIGNAL), whatever the process's
// signal disposition.

#include "base/error.h"
#include "base/unique_fd.h"
#include "oauth_loopback/window_ops.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace velto::oauth_loopback {

inline constexpr std::uint16_t port = 47821;
inline constexpr int listen_backlog = 128;
inline constexpr std::size_t request_buffer_size = 8192;
// How long one connection may keep the listener waiting for its request bytes. The browser's
// redirect arrives at once; a client that connects and says nothing must not hold the real
// redirect up behind it for longer than this.
inline constexpr std::chrono::milliseconds request_wait{3000};

// "127.0.0.1:PORT".
[[nodiscard]] std::string address_text(std::uint16_t port);

// An IPv4 TCP socket with SO_REUSEADDR, bound to 127.0.0.1:port and listening with the backlog.
[[nodiscard]] Result<UniqueFd> bind_listener(std::uint16_t port);

// Accepts one connection (retrying an accept that a signal interrupts) and handles it fully:
// one read, the response, then the window operations. Returns false when accept failed.
bool serve_one(int listen_fd, WindowOps& window, std::chrono::milliseconds wait = request_wait);

// Handles one accepted connection and closes it.
void serve_connection(UniqueFd connection, WindowOps& window,
                      std::chrono::milliseconds wait = request_wait);

// The listener's entry: binds, logs one line on standard error, serves forever. Returns only when
// binding failed, after logging the failed-to-bind line.
void run(WindowOps& window, std::uint16_t port = oauth_loopback::port);

} // namespace velto::oauth_loopback
