// The message a page's call arrives in. Properties checked on every input:
// - neither the envelope nor the call inside it crashes the parser or trips a sanitizer, however
//   large, deep or malformed (numbers beyond a double included);
// - an accepted call has an object for its arguments, and the text the bridge would send back
//   for them reads again as JSON.

#include "base/json.h"
#include "kiln/bridge_message.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace velto;

namespace {

void check(const Result<kiln::bridge::CallMessage>& parsed, std::string_view input) {
    if (!parsed)
        return;
    if (!parsed->args.is_object()) {
        std::fprintf(stderr, "args not an object for %.*s\n", int(input.size()), input.data());
        std::abort();
    }
    const std::string answer = kiln::bridge::to_json_text(parsed->args);
    if (!read_json(answer, {answer.size(), kiln::bridge::kMaxNesting + 1}, "the answer")) {
        std::fprintf(stderr, "answer does not read again: %s\n", answer.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The input as a whole envelope (what a forged relay message would be)...
    check(kiln::bridge::parse_call_message(input), input);
    // ...and as the page's own call text inside a well-formed envelope (what any page can send).
    const std::string envelope =
        nlohmann::json{{"origin", "https://a.test"}, {"url", "https://a.test/"},
                       {"call", std::string(input)}}
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    check(kiln::bridge::parse_call_message(envelope), input);
    return 0;
}
