/*
 * Ownership moves by swapping -1 into the giver, so two objects never close the same descriptor
 * through a move. Destruction and move assignment both close through reset, which skips negative
 * values.
 */
#pragma once
// Owns one file descriptor and closes it exactly once. Move-only.

#include <unistd.h>
#include <utility>

namespace velto {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    // The caller must close the returned descriptor from here on.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }
    // Pass a descriptor other than the one held, which is closed here.
    void reset(int fd = -1) {
        int old = std::exchange(m_fd, fd);
        if (old >= 0)
            ::close(old);
    }

private:
    int m_fd = -1;
};

using unique_fd = UniqueFd;

} // namespace velto
