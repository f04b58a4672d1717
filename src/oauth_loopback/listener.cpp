#include "oauth_loopback/listener.h"

#include "base/accept.h"
#include "base/io.h"
#include "oauth_loopback/request.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace velto::oauth_loopback {

namespace {

using Clock = std::chrono::steady_clock;

void log_line(const std::string& line) {
    // One write per line, so the line is never interleaved with another thread's output.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

std::string address_text(std::uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

Result<UniqueFd> bind_listener(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return std::unexpected(Error::from_errno("socket"));
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return std::unexpected(Error::from_errno("setsockopt"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(Error::from_errno("bind"));
    if (::listen(fd.get(), listen_backlog) != 0)
        return std::unexpected(Error::from_errno("listen"));
    return fd;
}

void serve_connection(UniqueFd connection, WindowOps& window, const HandOverOrigins& origins) {
    const int fd = connection.get();
    std::array<char, request_buffer_size> buffer;
    buffer.fill(0);
    ssize_t n;
    do {
        n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return;

    Handling handling = handle_request(std::string_view(buffer.data(), size_t(n)), window, origins);
    // The socket is non-blocking and freshly opened, so the few hundred bytes of a response fit
    // its buffer at once; a peer that has gone ends the attempt silently.
    (void)send_all(fd, handling.response);
    if (handling.target && window.find_main()) {
        window.bring_forward();
        window.navigate(*handling.target);
    }
}

Server::Server(int listen_fd, WindowOps& window, HandOverOrigins origins, ServeLimits limits)
    : m_listen_fd(listen_fd), m_window(window), m_origins(std::move(origins)), m_limits(limits) {
    // poll() says when to accept; a connection that vanishes before accept() must not block it.
    int flags = ::fcntl(listen_fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK);
    if (m_limits.max_held == 0)
        m_limits.max_held = 1;
}

std::size_t Server::accept_queued() {
    std::size_t evicted = 0;
    // At most one slot's worth per round, so that a flood of connections cannot keep the loop
    // from answering the ones it holds.
    for (std::size_t i = 0; i < m_limits.max_held; ++i) {
        auto connection = accept_connection(m_listen_fd, SOCK_NONBLOCK);
        if (!connection) {
            pause_after_accept_failure(connection.error().code());
            break;
        }
        if (m_held.size() >= m_limits.max_held) {
            m_held.pop_front();
            ++evicted;
        }
        m_held.push_back({std::move(*connection), Clock::now() + m_limits.wait});
    }
    return evicted;
}

std::size_t Server::poll_once(std::chrono::milliseconds timeout) {
    std::vector<pollfd> fds;
    fds.reserve(m_held.size() + 1);
    fds.push_back({m_listen_fd, POLLIN, 0});
    auto now = Clock::now();
    for (const auto& held : m_held) {
        fds.push_back({held.fd.get(), POLLIN, 0});
        auto left = std::chrono::ceil<std::chrono::milliseconds>(held.deadline - now);
        timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    if (::poll(fds.data(), fds.size(), int(timeout.count())) < 0)
        return 0; // a signal, or no memory for the wait: the next round tries again

    std::size_t finished = 0;
    // Answer first, accept after: a request that is complete never waits for newcomers.
    std::deque<Held> waiting;
    now = Clock::now();
    for (std::size_t i = 0; i < m_held.size(); ++i) {
        Held& held = m_held[i];
        if (fds[i + 1].revents != 0) {
            serve_connection(std::move(held.fd), m_window, m_origins);
            ++finished;
        } else if (now >= held.deadline) {
            ++finished; // closed unanswered
        } else {
            waiting.push_back(std::move(held));
        }
    }
    m_held = std::move(waiting);
    if (fds[0].revents & POLLIN)
        finished += accept_queued();
    return finished;
}

void run(WindowOps& window, const HandOverOrigins& origins, std::uint16_t port) {
    const std::string address = address_text(port);
    auto listener = bind_listener(port);
    if (!listener) {
        log_line("[velto-oauth] failed to bind " + address + ": " +
                 std::strerror(listener.error().code()));
        return;
    }
    log_line("[velto-oauth] listening on http://" + address + std::string(callback_path_prefix));
    Server server(listener->get(), window, origins);
    for (;;)
        server.poll_once(std::chrono::hours(1));
}

} // namespace velto::oauth_loopback
