#pragma once
// The sign-in loopback listener: HTTP/1.1 on 127.0.0.1:47821, answering the browser's redirect
// at the end of a sign-in and handing its query to the web application in the `main` window.
//
// It runs on a thread of its own for the life of the process and holds several connections at
// once, each with its own deadline, answering each as soon as its request bytes are there: a
// client that connects and says nothing (or trickles) never holds up the browser's redirect behind
// it. Writes never raise SIGPIPE (MSG_NOSIGNAL), whatever the process's signal disposition.

#include "base/error.h"
#include "base/unique_fd.h"
#include "oauth_loopback/callback_target.h"
#include "oauth_loopback/window_ops.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace velto::oauth_loopback {

inline constexpr std::uint16_t port = 47821;
inline constexpr int listen_backlog = 128;
inline constexpr std::size_t request_buffer_size = 8192;
// How long one connection may stay open without sending its request. The browser's redirect
// arrives at once; the bound only frees the slot of a client that says nothing.
inline constexpr std::chrono::milliseconds request_wait{3000};
// How many connections are held at once waiting for their bytes. When one more arrives the oldest
// is closed unanswered, so a crowd of idle clients can delay a new request by no more than one
// round of the serving loop.
inline constexpr std::size_t max_held_connections = 32;

struct ServeLimits {
    std::chrono::milliseconds wait = request_wait;
    std::size_t max_held = max_held_connections;
};

// "127.0.0.1:PORT".
[[nodiscard]] std::string address_text(std::uint16_t port);

// An IPv4 TCP socket with SO_REUSEADDR, bound to 127.0.0.1:port and listening with the backlog.
[[nodiscard]] Result<UniqueFd> bind_listener(std::uint16_t port);

// Answers one connection whose request bytes have arrived: one read of at most
// request_buffer_size bytes, the response, then the window operations. Closes the connection.
void serve_connection(UniqueFd connection, WindowOps& window, const HandOverOrigins& origins);

// The serving loop's state: the listening socket (switched to non-blocking) and the connections
// accepted but not yet answered, oldest first. Used by one thread; the window operations it
// issues go through `window`, which must outlive it.
class Server {
public:
    Server(int listen_fd, WindowOps& window, HandOverOrigins origins, ServeLimits limits = {});

    // Waits at most `timeout` for something to do, then answers every held connection whose
    // bytes (or end) arrived, closes those past their deadline unanswered, and accepts what is
    // queued. Returns how many connections it finished, answered or not.
    std::size_t poll_once(std::chrono::milliseconds timeout);

    [[nodiscard]] std::size_t held() const { return m_held.size(); }

private:
    struct Held {
        UniqueFd fd;
        std::chrono::steady_clock::time_point deadline;
    };
    std::size_t accept_queued();

    int m_listen_fd;
    WindowOps& m_window;
    HandOverOrigins m_origins;
    ServeLimits m_limits;
    std::deque<Held> m_held;
};

// The listener's entry: binds, logs one line on standard error, serves forever. Returns only when
// binding failed, after logging the failed-to-bind line.
void run(WindowOps& window, const HandOverOrigins& origins,
         std::uint16_t port = oauth_loopback::port);

} // namespace velto::oauth_loopback
