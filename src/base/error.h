#pragma once
// Errors are values. An Error carries a kind, for callers that branch on it, and the exact text a
// user or a page sees; the text is the contract, the kind is a convenience.

#include <cerrno>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velto {

enum class ErrorKind {
    Generic,
    Io,    // a system call failed; see Error::from_errno
    Parse, // malformed input from outside
    NotFound,
    Denied, // refused by a policy check
    Network,
    Signature,
    Unsupported,
};

class Error {
public:
    Error(ErrorKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
    explicit Error(std::string message) : Error(ErrorKind::Generic, std::move(message)) {}

    // "bind: Address already in use" — the call's name and strerror's text for the code.
    static Error from_errno(std::string_view call, int code = errno);

    [[nodiscard]] ErrorKind kind() const { return m_kind; }
    [[nodiscard]] const std::string& message() const { return m_message; }
    // Set only by from_errno; 0 otherwise.
    [[nodiscard]] int code() const { return m_code; }

    bool operator==(const Error&) const = default;

private:
    ErrorKind m_kind;
    std::string m_message;
    int m_code = 0;
};

template<typename T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> make_error(ErrorKind kind, std::string message) {
    return std::unexpected<Error>(std::in_place, kind, std::move(message));
}
inline std::unexpected<Error> make_error(std::string message) {
    return make_error(ErrorKind::Generic, std::move(message));
}

} // namespace velto

// Unwraps a Result inside a function that itself returns a Result: yields the value, or returns
// the error to the caller. Any std::expected works, with the error type it carries (a component's
// own error type included), so long as the caller's result can hold that error. A GNU statement
// expression (g++ and clang), the usual shape of this idiom in C++ without language support.
//     auto file = VELTO_TRY(open_file(path));
#define VELTO_TRY(...)                                                                             \
    ({                                                                                             \
        auto&& velto_try_result_ = (__VA_ARGS__);                                                  \
        if (!velto_try_result_)                                                                    \
            return std::unexpected(std::move(velto_try_result_).error());                          \
        std::move(velto_try_result_).value();                                                      \
    })
