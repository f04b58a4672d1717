#pragma once
// A growable byte buffer for packages held in memory. It grows with realloc, which for large
// blocks remaps pages instead of copying them, so a package of N bytes peaks near N bytes rather
// than the 2N of a vector that reallocates by copying. Move-only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>

namespace velto::update {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(ByteBuffer&& o) noexcept
        : m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)),
          m_capacity(std::exchange(o.m_capacity, 0)) {}
    ByteBuffer& operator=(ByteBuffer&& o) noexcept {
        if (this != &o) {
            std::free(m_data);
            m_data = std::exchange(o.m_data, nullptr);
            m_size = std::exchange(o.m_size, 0);
            m_capacity = std::exchange(o.m_capacity, 0);
        }
        return *this;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { std::free(m_data); }

    // false when memory ran out; the buffer is unchanged then.
    [[nodiscard]] bool reserve(size_t capacity) {
        if (capacity <= m_capacity)
            return true;
        void* p = std::realloc(m_data, capacity);
        if (!p)
            return false;
        m_data = static_cast<std::uint8_t*>(p);
        m_capacity = capacity;
        return true;
    }
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes) {
        if (m_size + bytes.size() > m_capacity &&
            !reserve(std::max(m_size + bytes.size(), m_capacity + m_capacity / 2 + 4096)))
            return false;
        if (!bytes.empty())
            std::copy(bytes.begin(), bytes.end(), m_data + m_size);
        m_size += bytes.size();
        return true;
    }

    [[nodiscard]] const std::uint8_t* data() const { return m_data; }
    [[nodiscard]] size_t size() const { return m_size; }
    [[nodiscard]] std::span<const std::uint8_t> span() const { return {m_data, m_size}; }

private:
    std::uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

} // namespace velto::update
