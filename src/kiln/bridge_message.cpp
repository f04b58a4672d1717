/*
 * Parses a relay message into a CallMessage and writes JSON back to text. A message has two
 * layers: an outer envelope with origin, url and document, and either a signal or a `call` string
 * that is itself JSON text with the command and its arguments. Each layer is checked for size,
 * nesting and shape, and the first failure is returned as a Parse error.
 */
#include "kiln/bridge_message.h"

#include "base/json.h"

namespace velto::kiln::bridge {

namespace {

// The envelope adds the frame's address to the call; addresses are bounded by the web view long
// before this.
constexpr std::size_t kMaxEnvelopeBytes = 3 * kMaxCallBytes;

Error malformed(std::string_view why) {
    return Error(ErrorKind::Parse, "Invalid command message: " + std::string(why));
}

// A reader error is wrapped by malformed, so callers see one error form whether the text was not
// JSON, went past a limit or was not an object.
Result<nlohmann::json> parse_object(std::string_view text, std::size_t max_bytes,
                                    std::string_view what) {
    auto value = read_json(text, {max_bytes, kMaxNesting}, what);
    if (!value)
        return std::unexpected(malformed(value.error().message()));
    if (!value->is_object())
        return std::unexpected(malformed(std::string(what) + " is not a JSON object"));
    return value;
}

Result<std::string> string_member(const nlohmann::json& object, const char* name,
                                  std::string_view what) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::unexpected(malformed(std::string(what) + " has no string `" + name + "`"));
    return it->get<std::string>();
}

} // namespace

Result<CallMessage> parse_call_message(std::string_view message) {
    if (message.size() > kMaxEnvelopeBytes)
        return make_error(ErrorKind::Parse, "Command message too large: " +
                                                std::to_string(message.size()) + " bytes");
    auto envelope = parse_object(message, kMaxEnvelopeBytes, "the envelope");
    if (!envelope)
        return std::unexpected(envelope.error());
    CallMessage out;
    auto origin = string_member(*envelope, "origin", "the envelope");
    auto url = string_member(*envelope, "url", "the envelope");
    auto document = string_member(*envelope, "document", "the envelope");
    // With several members missing, the error names the first in the order origin, url, document.
    if (!origin || !url || !document)
        return std::unexpected(!origin ? origin.error() : !url ? url.error() : document.error());
    if (document->empty() || document->size() > kMaxDocumentIdBytes)
        return std::unexpected(malformed("the envelope's `document` is not a document id"));
    // A signal settles the message: `call` is not looked at when one is present. A value that is
    // not a string equals none of the three names and ends as unknown.
    if (auto signal = envelope->find("signal"); signal != envelope->end()) {
        if (*signal == "wait")
            out.kind = CallMessage::Kind::Wait;
        else if (*signal == "gone")
            out.kind = CallMessage::Kind::Gone;
        else if (*signal == "top")
            out.kind = CallMessage::Kind::Top;
        else
            return std::unexpected(malformed("the envelope's `signal` is unknown"));
        out.origin = std::move(*origin);
        out.frame_url = std::move(*url);
        out.document = std::move(*document);
        return out;
    }
    auto call_text = string_member(*envelope, "call", "the envelope");
    if (!call_text)
        return std::unexpected(call_text.error());
    // Measured after the envelope's string escapes are decoded: a quote inside the call takes two
    // bytes in the envelope but one here, so the envelope needs the larger limit.
    if (call_text->size() > kMaxCallBytes)
        return make_error(ErrorKind::Parse,
                          "Command message too large: " + std::to_string(call_text->size()) +
                              " bytes (limit " + std::to_string(kMaxCallBytes) + ")");
    auto call = parse_object(*call_text, kMaxCallBytes, "the call");
    if (!call)
        return std::unexpected(call.error());
    // Just `cmd` and `args` are read from the inner object; an `origin` or `url` written there
    // does not replace the envelope's.
    auto command = string_member(*call, "cmd", "the call");
    if (!command)
        return std::unexpected(command.error());
    out.origin = std::move(*origin);
    out.frame_url = std::move(*url);
    out.document = std::move(*document);
    out.command = std::move(*command);
    auto args = call->find("args");
    // Missing and null arguments both become {}, so handlers can look members up without a null
    // check; an array or a string is refused.
    if (args == call->end() || args->is_null())
        out.args = nlohmann::json::object();
    else if (args->is_object())
        out.args = std::move(*args);
    else
        return std::unexpected(malformed("the call's `args` is not a JSON object"));
    return out;
}

std::string to_json_text(const nlohmann::json& value) {
    // Compact output. Invalid UTF-8 becomes the replacement character, where the library's default
    // handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace velto::kiln::bridge
