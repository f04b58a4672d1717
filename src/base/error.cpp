#include "base/error.h"

#include <cstring>

namespace velto {

Error Error::from_errno(std::string_view call, int code) {
    std::string text(call);
    text += ": ";
    char buffer[256];
    // GNU strerror_r returns the text, possibly not in buffer.
    text += strerror_r(code, buffer, sizeof buffer);
    Error error(ErrorKind::Io, std::move(text));
    error.m_code = code;
    return error;
}

} // namespace velto
