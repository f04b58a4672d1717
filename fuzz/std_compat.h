#pragma once
// Force-included into every file of a clang build whose standard library hides std::expected and
// std::source_location from it: libstdc++ 12 offers the first only to compilers that report C++20
// concepts in full and the second only to those with __builtin_source_location, and clang 14 (the
// clang of Debian 12, whose libFuzzer the fuzz targets use) has neither. It provides the part of
// each that the program uses and nothing more; the real headers win wherever they are available.

#include <version>
#if !defined(__cpp_lib_expected)

#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace std {

template<typename E> class unexpected {
public:
    template<typename G = E>
        requires(!is_same_v<remove_cvref_t<G>, unexpected>)
    constexpr explicit unexpected(G&& e) : m_error(std::forward<G>(e)) {}
    template<typename... Args>
    constexpr explicit unexpected(in_place_t, Args&&... args) : m_error(std::forward<Args>(args)...) {}
    constexpr const E& error() const& noexcept { return m_error; }
    constexpr E& error() & noexcept { return m_error; }
    constexpr E&& error() && noexcept { return std::move(m_error); }

private:
    E m_error;
};
template<typename E> unexpected(E) -> unexpected<E>;

template<typename T, typename E> class expected {
public:
    using value_type = T;
    using error_type = E;

    constexpr expected() : m_state(in_place_index<0>) {}
    template<typename U = T>
        requires(!is_same_v<remove_cvref_t<U>, expected> && is_constructible_v<T, U &&>)
    constexpr expected(U&& value) : m_state(in_place_index<0>, std::forward<U>(value)) {}
    template<typename G>
    constexpr expected(const unexpected<G>& e) : m_state(in_place_index<1>, e.error()) {}
    template<typename G>
    constexpr expected(unexpected<G>&& e) : m_state(in_place_index<1>, std::move(e).error()) {}

    constexpr bool has_value() const noexcept { return m_state.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr T& value() & { return std::get<0>(m_state); }
    constexpr const T& value() const& { return std::get<0>(m_state); }
    constexpr T&& value() && { return std::get<0>(std::move(m_state)); }
    constexpr T& operator*() & { return std::get<0>(m_state); }
    constexpr const T& operator*() const& { return std::get<0>(m_state); }
    constexpr T&& operator*() && { return std::get<0>(std::move(m_state)); }
    constexpr T* operator->() { return &std::get<0>(m_state); }
    constexpr const T* operator->() const { return &std::get<0>(m_state); }
    constexpr E& error() & { return std::get<1>(m_state); }
    constexpr const E& error() const& { return std::get<1>(m_state); }
    constexpr E&& error() && { return std::get<1>(std::move(m_state)); }
    template<typename U> constexpr T value_or(U&& other) const& {
        return has_value() ? **this : static_cast<T>(std::forward<U>(other));
    }

private:
    variant<T, E> m_state;
};

template<typename E> class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr expected() = default;
    template<typename G> constexpr expected(const unexpected<G>& e) : m_error(e.error()), m_failed(true) {}
    template<typename G>
    constexpr expected(unexpected<G>&& e) : m_error(std::move(e).error()), m_failed(true) {}

    constexpr bool has_value() const noexcept { return !m_failed; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void value() const {}
    constexpr void operator*() const noexcept {}
    constexpr E& error() & { return *m_error; }
    constexpr const E& error() const& { return *m_error; }
    constexpr E&& error() && { return std::move(*m_error); }

private:
    optional<E> m_error;
    bool m_failed = false;
};

} // namespace std

#endif

#include <version>
#if !defined(__cpp_lib_source_location)

namespace std {

struct source_location {
    static consteval source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE()) noexcept {
        source_location where;
        where.m_file = file;
        where.m_function = function;
        where.m_line = line;
        return where;
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr const char* function_name() const noexcept { return m_function; }
    constexpr unsigned line() const noexcept { return m_line; }
    constexpr unsigned column() const noexcept { return 0; }

private:
    const char* m_file = "";
    const char* m_function = "";
    unsigned m_line = 0;
};

} // namespace std

#endif
