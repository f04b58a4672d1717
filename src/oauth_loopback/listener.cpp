#include "oauth_loopback/listener.h"

#include "base/io.h"
#include "oauth_loopback/request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velto::oauth_loopback {

namespace {

timeval to_timeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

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

void serve_connection(UniqueFd connection, WindowOps& window, std::chrono::milliseconds wait) {
    const int fd = connection.get();
    // The bound applies to the one read; the send bound keeps a client that never reads from
    // stalling the listener once the socket buffer is full (the responses are far smaller).
    timeval tv = to_timeval(wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::array<char, request_buffer_size> buffer;
    buffer.fill(0);
    ssize_t n;
    do {
        n = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0)
        return;

    Handling handling = handle_request(std::string_view(buffer.data(), size_t(n)), window);
    // A peer that has gone, or a send timeout, ends the attempt silently.
    (void)send_all(fd, handling.response);
    if (handling.target && window.find_main()) {
        window.show();
        window.unminimize();
        window.set_focus();
        window.navigate(*handling.target);
    }
}

bool serve_one(int listen_fd, WindowOps& window, std::chrono::milliseconds wait) {
    int fd;
    do {
        fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    serve_connection(UniqueFd(fd), window, wait);
    return true;
}

void run(WindowOps& window, std::uint16_t port) {
    const std::string address = address_text(port);
    auto listener = bind_listener(port);
    if (!listener) {
        log_line("[velto-oauth] failed to bind " + address + ": " +
                 std::strerror(listener.error().code()));
        return;
    }
    log_line("[velto-oauth] listening on http://" + address + std::string(callback_path_prefix));
    for (;;) {
        if (!serve_one(listener->get(), window)) {
            // A failed accept is dropped; a persistent one (descriptor limit) must not spin a core.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::usleep(10'000);
        }
    }
}

} // namespace velto::oauth_loopback
