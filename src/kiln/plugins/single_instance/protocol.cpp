/*
 * Lets the first launch of a program listen on a Unix socket and later launches hand it their
 * working directory and arguments. decide() tries to connect first; if a process of the same user
 * answers, the message is sent, otherwise a stale entry is cleared and the path is bound. The
 * listener it returns is what serve() or serve_one() then works on, checking each peer's user,
 * reading to the end of the stream, decoding and calling back. The message has no length field, so
 * the sender's close marks its end. Failures in decide() become an Unprotected decision with a
 * reason.
 */
#include "kiln/plugins/single_instance/protocol.h"

#include "base/accept.h"
#include "base/io.h"
#include "base/utf8.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velto::kiln::single_instance {

namespace {

// How long a launch waits for the running instance to take its connection and its message.
constexpr timeval client_timeout{2, 0};

// The size test leaves room for the terminating zero: with Linux's 108-byte sun_path, 107
// characters fit and 108 are refused. The zero itself comes from the value-initialised struct.
std::optional<sockaddr_un> unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// Reads to the peer's end within the limits; nullopt when the peer is too slow, sends too much or
// the read fails.
std::optional<std::string> read_to_end(int fd, const Limits& limits) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole message, so a peer that trickles single bytes cannot extend
    // it.
    const auto deadline = Clock::now() + limits.wait;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        // Rounded up, so a remaining 0.4 ms still waits 1 ms; rounding down would give 0 and end
        // the wait early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        // poll() can report readiness with nothing left to read; a blocking recv would then wait
        // past the deadline.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        // Tested before appending, so the buffer never grows beyond the limit; a message of
        // exactly max_message bytes passes.
        if (bytes.size() + size_t(n) > limits.max_message)
            return std::nullopt;
        bytes.append(buffer, size_t(n));
    }
}

Decision unprotected(std::string reason) {
    return {Role::Unprotected, {}, std::move(reason)};
}

// "bind /tmp/x_si.sock: Permission denied"; reads errno, so call it right after the failure.
Decision unprotected_errno(std::string_view what, const std::string& path) {
    // Saved first, because building the text below may allocate and change errno.
    const int code = errno;
    return unprotected(Error::from_errno(std::string(what) + " " + path, code).message());
}

} // namespace

// "com.example.my-app" gives "/tmp/com_example_my_app_si.sock". Both sides must use the same
// identifier to meet.
std::string socket_path(std::string_view identifier) {
    std::string path = "/tmp/";
    for (char c : identifier)
        path += (c == '-' || c == '.') ? '_' : c;
    path += "_si.sock";
    return path;
}

// Layout: directory, two zeros, then the arguments with one zero between them and none at the end.
// "/w" with "app" and "x" becomes "/w", 0, 0, "app", 0, "x". decode_message refuses bytes that are
// not UTF-8, so an invalid directory is sent as empty and arguments are converted lossily.
std::string encode_message(std::string_view working_directory,
                           std::span<const std::string> arguments) {
    std::string message =
        is_valid_utf8(working_directory) ? std::string(working_directory) : std::string();
    message.append(2, '\0');
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            message += '\0';
        message += utf8_lossy(arguments[i]);
    }
    return message;
}

std::string encode_own_message(int argc, char** argv) {
    std::string cwd;
    // Given a null buffer, getcwd allocates the result, which must be freed here. On failure the
    // directory stays empty.
    if (char* path = ::getcwd(nullptr, 0)) {
        cwd = path;
        std::free(path);
    }
    std::vector<std::string> arguments(argv, argv + argc);
    return encode_message(cwd, arguments);
}

std::optional<Message> decode_message(std::string_view bytes) {
    if (!is_valid_utf8(bytes))
        return std::nullopt;
    Message message;
    // The first pair of zeros ends the directory; later pairs belong to the arguments. An empty
    // directory puts the separator at position 0.
    auto separator = bytes.find(std::string_view("\0\0", 2));
    if (separator == std::string_view::npos) {
        // Without a separator, even for zero bytes received, the result is an empty directory and
        // one empty argument, so the callback still runs.
        message.arguments.emplace_back();
        return message;
    }
    message.working_directory = std::string(bytes.substr(0, separator));
    std::string_view rest = bytes.substr(separator + 2);
    // Empty pieces are kept: "app", 0, 0, "x" yields three arguments, the middle one empty. The
    // last piece has no zero after it and ends the loop.
    for (;;) {
        auto zero = rest.find('\0');
        message.arguments.emplace_back(rest.substr(0, zero));
        if (zero == std::string_view::npos)
            break;
        rest.remove_prefix(zero + 1);
    }
    return message;
}

// The kernel supplies these credentials, not the peer's message. Both ends use this: decide() on
// the listener, serve_connection() on the sender.
std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials.uid;
}

// Connecting comes before any unlink, so a live instance's socket is not removed. `message` is
// called only once a peer of the same user has accepted.
Decision decide(const std::string& path, const std::function<std::string()>& message) {
    auto address = unix_address(path);
    if (!address)
        return unprotected(path.empty() ? "the socket path is empty"
                                        : "the socket path does not fit a socket address: " + path);
    const auto* sa = reinterpret_cast<const sockaddr*>(&*address);

    UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client)
        return unprotected_errno("socket", path);
    // Bounds both the connect (a running instance whose backlog is full) and the send.
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &client_timeout, sizeof client_timeout);
    int connected;
    do {
        connected = ::connect(client.get(), sa, sizeof *address);
    } while (connected != 0 && errno == EINTR);

    if (connected == 0) {
        // The path is shared by every user: never hand arguments to someone else's process.
        auto uid = peer_uid(client.get());
        if (!uid)
            return unprotected_errno("SO_PEERCRED on", path);
        if (*uid != ::geteuid())
            return unprotected("another user's process listens on " + path + " (user id " +
                               std::to_string(*uid) + ")");
        if (!send_all(client.get(), message()))
            return unprotected_errno("send to", path);
        // Returning closes `client`, which gives the reader the end of stream it waits for.
        return {Role::HandedOver, {}, {}};
    }
    // ENOENT means no entry and ECONNREFUSED an entry nobody listens on. After other errors, such
    // as a full backlog that timed out, an instance may be alive, so the path is left untouched.
    if (errno != ENOENT && errno != ECONNREFUSED)
        return unprotected_errno("connect", path);
    client.reset();

    // A dead socket of our own is removed; lstat and unlink act on the entry itself, never on
    // what a link points to. Another user's file is left alone, and the launch runs unprotected.
    struct stat entry {};
    // The result of unlink is not checked because a leftover entry makes the bind below fail, and
    // that failure is reported.
    if (::lstat(path.c_str(), &entry) == 0) {
        if (entry.st_uid != ::geteuid())
            return unprotected(path + " belongs to another user (user id " +
                               std::to_string(entry.st_uid) + ")");
        ::unlink(path.c_str());
    }

    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener)
        return unprotected_errno("socket", path);
    if (::bind(listener.get(), sa, sizeof *address) != 0)
        return unprotected_errno("bind", path);
    if (::listen(listener.get(), SOMAXCONN) != 0)
        return unprotected_errno("listen", path);
    return {Role::RunningInstance, std::move(listener), {}};
}

// Nothing is written back: a foreign, slow, oversized or undecodable peer is dropped silently. The
// connection closes when this returns, after the callback has finished.
void serve_connection(UniqueFd connection, const Callback& callback, const Limits& limits) {
    const int fd = connection.get();
    auto uid = peer_uid(fd);
    if (!uid || *uid != ::geteuid())
        return;
    auto bytes = read_to_end(fd, limits);
    if (!bytes)
        return;
    auto message = decode_message(*bytes);
    if (!message)
        return;
    callback(std::move(*message));
}

// False means that accepting failed, with the cause in errno. A connection whose message was
// dropped still counts as served and gives true.
bool serve_one(int listen_fd, const Callback& callback, const Limits& limits) {
    auto connection = accept_connection(listen_fd);
    if (!connection) {
        errno = connection.error().code();
        return false;
    }
    serve_connection(std::move(*connection), callback, limits);
    return true;
}

void serve(int listen_fd, const Callback& callback, const Limits& limits) {
    // The lambda refers to `callback` and `limits`, so both must outlive the accept loop.
    accept_forever(listen_fd, [&](UniqueFd connection) {
        serve_connection(std::move(connection), callback, limits);
    });
}

} // namespace velto::kiln::single_instance
