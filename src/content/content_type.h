#pragma once
// The content type of a served asset: recognised from its first bytes where possible, otherwise
// from the requested name's extension. Pure functions; any thread.

#include <string_view>

namespace velto::content {

// The type recognised from the bytes' signature (magic number), or "" when none matches.
// HTML is recognised from its leading tag, after white space and without regard to case.
[[nodiscard]] std::string_view type_from_signature(std::string_view bytes);

// The type for the text after the last "." of `name` ("application/octet-stream" without one).
[[nodiscard]] std::string_view type_from_extension(std::string_view name);

// The signature first (unless the name ends in ".svg", whose text would pass for XML), then the
// extension; a "text/plain" signature result also falls back to the extension.
[[nodiscard]] std::string_view content_type(std::string_view name, std::string_view bytes);

} // namespace velto::content
