#pragma once
// What the loopback listener and the deep-link router need from the window shell, reduced to the
// operations on the window labelled `main`. The program adapts its application handle to this;
// tests record the calls.
//
// Every operation looks the window up afresh, so a window that has gone in between is simply not
// found. Implementations must be callable from any thread: bring_forward and navigate are queued to
// the main thread in call order and not awaited; current_url() waits for the answer.

#include <optional>
#include <string>

namespace velto::oauth_loopback {

class WindowOps {
public:
    virtual ~WindowOps() = default;

    // Whether a window labelled `main` exists now.
    virtual bool find_main() = 0;
    // The URL its web view shows; nullopt when there is no such window or the read fails.
    virtual std::optional<std::string> current_url() = 0;
    // Failures of these are the shell's business: callers never look at an outcome.
    // Brings the window to the user: show, unminimise and focus, each whatever became of the one
    // before.
    virtual void bring_forward() = 0;
    virtual void navigate(const std::string& url) = 0;
};

} // namespace velto::oauth_loopback
