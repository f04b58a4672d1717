/*
 * Translates update error codes into the broader kinds of Error and words the failures of system
 * calls. The message passes through unchanged, while the precise code and the errno stay behind.
 */
#include "update/errors.h"

#include <cstring>

namespace velto::update {

Error UpdateError::to_error() const {
    switch (m_code) {
    case UpdateErrc::IoFailure:
        return Error(ErrorKind::Io, m_message);
    case UpdateErrc::HttpFailure:
    case UpdateErrc::DownloadFailed:
    case UpdateErrc::NoManifest:
        return Error(ErrorKind::Network, m_message);
    case UpdateErrc::BadBase64:
    case UpdateErrc::SignatureNotText:
    case UpdateErrc::SignatureRejected:
    case UpdateErrc::PackageVersionMismatch:
        return Error(ErrorKind::Signature, m_message);
    case UpdateErrc::BadManifest:
    case UpdateErrc::BadUrl:
    case UpdateErrc::BadHeaderName:
    case UpdateErrc::BadHeaderValue:
        return Error(ErrorKind::Parse, m_message);
    case UpdateErrc::PlatformMissing:
    case UpdateErrc::PlatformsMissing:
        return Error(ErrorKind::NotFound, m_message);
    // Codes not listed above, such as PackageTooLarge, end up here, as does a newly added one
    // until it gets a case.
    default:
        return Error(ErrorKind::Generic, m_message);
    }
}

UpdateError io_error(std::string_view what, int code) {
    char buffer[256];
    std::string text(what);
    text += ": ";
    // The GNU strerror_r returns the text, which need not lie in the buffer, so the return value
    // is used.
    text += strerror_r(code, buffer, sizeof buffer);
    return UpdateError(UpdateErrc::IoFailure, std::move(text), code);
}

} // namespace velto::update
