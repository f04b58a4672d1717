#pragma once
// Accepting connections on a listening socket, the one way every listener of the program does it:
// an accept that a signal interrupts is retried at once, any other failure is the caller's to drop,
// and a failure that lasts (out of descriptors or memory, while the connection stays queued) is
// answered with a short pause so that the loop does not spin a core until it passes.

#include "base/error.h"
#include "base/unique_fd.h"

#include <functional>

namespace velto {

// accept4() with SOCK_CLOEXEC and `flags` (e.g. SOCK_NONBLOCK). The error carries errno; EAGAIN
// from a non-blocking listener means nothing was waiting.
[[nodiscard]] Result<UniqueFd> accept_connection(int listen_fd, int flags = 0);

// Whether a failed accept will fail again at once, so that the caller should pause: EMFILE,
// ENFILE, ENOBUFS, ENOMEM.
[[nodiscard]] bool accept_failure_lasts(int code);

// Sleeps briefly after a failure that lasts; does nothing after any other.
void pause_after_accept_failure(int code);

// Accepts connections one after the other for the life of the process and hands each to `serve`
// on the calling thread; failures are dropped.
[[noreturn]] void accept_forever(int listen_fd, const std::function<void(UniqueFd)>& serve);

} // namespace velto
