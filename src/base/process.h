#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velto {

// Ignores SIGPIPE for the whole process, so a write to a peer that has gone fails with an error
// instead of ending the program, and reopens closed standard streams on /dev/null, so that no
// socket opened later can take descriptor 0, 1 or 2 and receive log lines.
void prepare_process();

// This process's arguments as the kernel holds them (/proc/self/cmdline), the program first.
[[nodiscard]] std::vector<std::string> own_arguments();

// The path of this process's executable (/proc/self/exe), or "" when it cannot be read. After an
// update has replaced the installation the link names the deleted old file: a caller that needs
// the installed path takes it early, before any update can run.
[[nodiscard]] std::string own_executable_path();

// Sets (or, with no value, removes) a variable that this process's own libraries read, such as
// the toolkit's renderer, and remembers what the user had. Programs started from here (the
// default browser, a file manager) must see the user's environment, not choices made for this
// process: they take environment_for_children(). Call only while no other thread exists.
void set_own_environment(const std::string& name, std::optional<std::string> value);

struct InheritedVariable {
    std::string name;
    std::optional<std::string> value; // the user's value; none: the user had it unset
};

// Every variable set_own_environment changed, with the value the user had.
[[nodiscard]] std::vector<InheritedVariable> environment_for_children();

// Hands the memory that malloc holds free back to the system. glibc returns freed memory only
// from the top of its heap by itself; what a burst of work freed below live blocks stays
// resident. Takes a millisecond or so: for after such a burst, not for a loop.
void release_free_memory();

} // namespace velto
