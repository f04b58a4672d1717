// The update manifest is the first thing the update server's answer meets. Properties checked on
// every input:
// - reading a body never crashes, never throws and never trips a sanitizer;
// - a body that reads as a manifest has an object as its raw value, whose copy and serialization
//   (what a page's check receives) do not overflow the stack;
// - a manifest's version, written out, parses again to the same version, and a publication date
//   that could be written parses again to the same date;
// - choosing the package for this machine either names one or fails with an error.

#include "update/manifest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace velto::update;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(input.size() > 400 ? 400 : input.size()),
                 input.data());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto json = parse_json_body(body);
    if (!json)
        return 0;
    auto manifest = read_manifest(body, std::move(*json));
    if (!manifest)
        return 0;
    if (!manifest->raw.is_object())
        fail("a manifest that is not an object", body);
    nlohmann::json copy = manifest->raw;
    (void)copy.dump();

    const std::string version = manifest->version.to_string();
    auto again = SemVer::parse(version);
    if (!again || *again != manifest->version || again->to_string() != version)
        fail("version round trip", body);
    if (manifest->pub_date) {
        if (auto text = manifest->pub_date->format()) {
            auto date = DateTime::parse(*text);
            auto again_text = date ? date->format() : text;
            if (!date || !again_text || *again_text != *text)
                fail("date round trip", body);
        }
    }
    for (const auto& target : {std::optional<std::string>(), std::optional<std::string>("x")}) {
        auto package = choose_package(*manifest, target, {"linux-x86_64-app", "linux-x86_64"});
        if (package && !manifest->platforms && (!manifest->url || !manifest->signature))
            fail("a flat manifest without url or signature", body);
    }
    return 0;
}
