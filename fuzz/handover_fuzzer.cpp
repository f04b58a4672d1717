// The hand-over message a second launch sends over the single-instance socket. Properties checked
// on every input:
// - decoding never crashes or trips a sanitizer;
// - a decoded message encodes back to bytes that decode to the same message.

#include "fake_window.h"
#include "kiln/plugins/single_instance/protocol.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace velto;
using namespace velto::kiln::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto message = decode_message(bytes);
    if (!message)
        return 0;
    if (message->arguments.empty())
        fuzz::fail("no argument list", std::string(bytes));
    const std::string encoded = encode_message(message->working_directory, message->arguments);
    auto again = decode_message(encoded);
    if (!again || *again != *message)
        fuzz::fail("hand-over does not survive a round trip", std::string(bytes));
    return 0;
}
