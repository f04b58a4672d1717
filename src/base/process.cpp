/*
 * Collects process-wide setup and queries: signal and descriptor preparation, environment changes,
 * and what /proc says about this process. Environment changes share one list, which
 * set_own_environment fills and environment_for_children copies out.
 */
#include "base/process.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace velto {

namespace {

// Written only before other threads exist, read afterwards.
std::vector<InheritedVariable>& changed_variables() {
    static std::vector<InheritedVariable> changed;
    return changed;
}

} // namespace

void set_own_environment(const std::string& name, std::optional<std::string> value) {
    auto& changed = changed_variables();
    const bool known =
        std::ranges::any_of(changed, [&](const InheritedVariable& v) { return v.name == name; });
    // Only the first change of a name records a value. If the user had A=1 and this process sets 2
    // and then 3, the list still holds 1.
    if (!known) {
        const char* user = std::getenv(name.c_str());
        // The value is copied here because the setenv or unsetenv below may invalidate the pointer
        // from getenv.
        changed.push_back({name, user ? std::optional<std::string>(user) : std::nullopt});
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::vector<InheritedVariable> environment_for_children() {
    return changed_variables();
}

void prepare_process() {
    ::signal(SIGPIPE, SIG_IGN);
    // The order matters: open returns the lowest free descriptor, so filling the gaps upwards
    // normally puts /dev/null straight into the wanted slot.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // When open already landed on fd there is nothing to move, and closing it would reopen the
        // gap.
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < cmdline.size()) {
        // Each argument ends in a NUL, so two NULs in a row yield an empty argument, which is
        // kept.
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        arguments.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::string own_executable_path() {
    char buf[PATH_MAX];
    // readlink adds no terminator and cuts long paths silently, so a completely filled buffer
    // counts as failure.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                        : std::string();
}

void release_free_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace velto
