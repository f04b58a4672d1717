#pragma once
// The single-instance protocol over a Unix-domain socket: the socket path, the hand-over message,
// the start-up decision (hand over, become the running instance, or run unprotected) and the
// running instance's listener.
//
// The path lives in /tmp and is shared by every user of the machine, so both sides check who is
// at the other end (SO_PEERCRED): a launch never hands its arguments to another user's socket,
// and the running instance drops connections from other users. The listener bounds how long it
// waits for one connection and how much it reads from it.
//
// Nothing here touches GTK or the window shell; the launcher calls decide() before any
// user-interface library is loaded.

#include "base/error.h"
#include "base/unique_fd.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto::kiln::single_instance {

// "/tmp/" + identifier with every "-" and "." replaced by "_" + "_si.sock".
[[nodiscard]] std::string socket_path(std::string_view identifier);

struct Message {
    std::string working_directory;
    std::vector<std::string> arguments;
    bool operator==(const Message&) const = default;
};

// Working directory, two zero bytes, the arguments joined by one zero byte. Text that is not
// valid UTF-8 is carried as its lossy conversion; a working directory that is not valid UTF-8 is
// sent empty, as one that cannot be determined is.
[[nodiscard]] std::string encode_message(std::string_view working_directory,
                                         std::span<const std::string> arguments);
// The message of this process: its current directory and its arguments.
[[nodiscard]] std::string encode_own_message(int argc, char** argv);

// nullopt when the bytes are not valid UTF-8. Without a pair of zero bytes both parts are empty;
// an empty argument text gives one empty argument.
[[nodiscard]] std::optional<Message> decode_message(std::string_view bytes);

enum class Role {
    HandedOver = 0,      // the message went to the running instance: exit with status 0
    RunningInstance = 1, // this launch listens on the socket
    Unprotected = 2,     // neither hands over nor listens
};

struct Decision {
    Role role = Role::Unprotected;
    UniqueFd listener;  // listening socket, for RunningInstance only
    std::string reason; // why this launch runs unprotected, for Unprotected only
};

// The start-up decision. `message` is only built when a running instance of the same user
// answers. A path that does not exist or refuses connections is deleted (never following a link)
// and bound anew. An unprotected launch carries the reason, for the caller to log: a second
// window that no one can explain is otherwise all the user sees.
[[nodiscard]] Decision decide(const std::string& path, const std::function<std::string()>& message);

struct Limits {
    std::chrono::milliseconds wait{2000};           // for the whole message of one connection
    std::size_t max_message = std::size_t(1) << 20; // bytes
};

using Callback = std::function<void(Message)>;

// Serves one accepted connection and closes it: a peer of another user, a message that does not
// arrive in full within the limits or is not UTF-8, is dropped; otherwise the callback runs
// before this returns.
void serve_connection(UniqueFd connection, const Callback& callback, const Limits& limits = {});

// Accepts one connection and serves it: a peer of another user, a message that does not arrive
// in full within the limits or is not UTF-8, is dropped; otherwise the callback runs before this
// returns. False when accept failed (errno tells why).
bool serve_one(int listen_fd, const Callback& callback, const Limits& limits = {});

// Serves hand-overs one after the other for the life of the process.
[[noreturn]] void serve(int listen_fd, const Callback& callback, const Limits& limits = {});

// The user id of the peer of a connected Unix-domain socket.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

} // namespace velto::kiln::single_instance
