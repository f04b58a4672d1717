#pragma once
// The update service's errors. Each carries the named cause, for callers and tests that branch on
// it, and the exact text that a page's promise is rejected with; the text is the contract.

#include "base/error.h"

#include <expected>
#include <string>
#include <utility>

namespace velto::update {

enum class UpdateErrc {
    NoUpdateEndpoints,
    InsecureEndpoint,
    InsecurePackageUrl,
    InstallPathUnknown,
    NoManifest,
    HttpFailure,
    BadUrl,
    BadManifest,
    PlatformMissing,
    PlatformsMissing,
    DateNotWritable,
    BadHeaderName,
    BadHeaderValue,
    DownloadFailed,
    PackageTooLarge,
    BadBase64,
    SignatureNotText,
    SignatureRejected,
    IoFailure,
    PackageVersionMismatch,
};

class UpdateError {
public:
    UpdateError(UpdateErrc code, std::string message, int os_error = 0)
        : m_code(code), m_message(std::move(message)), m_os_error(os_error) {}

    [[nodiscard]] UpdateErrc code() const { return m_code; }
    [[nodiscard]] const std::string& message() const { return m_message; }
    // errno of an IoFailure raised by a system call; 0 otherwise.
    [[nodiscard]] int os_error() const { return m_os_error; }

    // For callers outside the update service that speak velto::Error.
    [[nodiscard]] Error to_error() const;

    bool operator==(const UpdateError&) const = default;

private:
    UpdateErrc m_code;
    std::string m_message;
    int m_os_error;
};

template<typename T = void> using UpdateResult = std::expected<T, UpdateError>;

inline std::unexpected<UpdateError> update_error(UpdateErrc code, std::string message,
                                                 int os_error = 0) {
    return std::unexpected<UpdateError>(std::in_place, code, std::move(message), os_error);
}

// An IoFailure: what was being done, then the operating system's text for `code`.
[[nodiscard]] UpdateError io_error(std::string_view what, int code);

} // namespace velto::update
