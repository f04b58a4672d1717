#pragma once
// The message the relay posts for every call, checked before anything else looks at it.
//
// Shape (JSON text): {"origin": string, "url": string, "document": string, "call": string}, where
// `call` is the page's own text {"cmd": string, "args": object (optional)}; or, instead of `call`,
// "signal": "wait" | "gone" | "top" from the relay itself. `origin` and `url` are what the relay
// read in the calling frame, `document` the id it made for the document; `call` is untrusted page
// data. A message that is too large, not JSON, too deeply nested, holds a number beyond a double's
// range or is of another shape is refused with a clear text and changes nothing. Both levels are
// read with velto::read_json (base/json.h).

#include "base/error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velto::kiln::bridge {

// Limits on the page's call text: 1 MiB, and nesting deep enough for any real argument but far
// from what a recursive walk over the arguments could not handle.
inline constexpr std::size_t kMaxCallBytes = 1024 * 1024;
inline constexpr int kMaxNesting = 128;
// The relay's document ids are 32 hexadecimal digits; anything longer is not one.
inline constexpr std::size_t kMaxDocumentIdBytes = 64;

struct CallMessage {
    // A call; the relay's pending request for what is queued for its document; its notice that
    // the document was hidden or replaced; or that it is shown at the top of its window.
    enum class Kind { Call, Wait, Gone, Top };
    Kind kind = Kind::Call;
    std::string origin;
    std::string frame_url;
    std::string document;
    std::string command;
    nlohmann::json args; // always an object
};

[[nodiscard]] Result<CallMessage> parse_call_message(std::string_view message);

// JSON text of a value for the page: invalid UTF-8 in strings is replaced rather than thrown on.
[[nodiscard]] std::string to_json_text(const nlohmann::json& value);

} // namespace velto::kiln::bridge
