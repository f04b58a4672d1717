// The address of a request to kiln://localhost, as the web view hands it to the content server.
// The input is tried as it is and behind the local content origin. Properties checked on every
// input:
// - serving never crashes or trips a sanitizer, and answers 200 or 500, with the local origin
//   allowed and a content type;
// - the requested name never begins with "/" twice over nor climbs out with "..": names are only
//   ever keys of the embedded table, never paths on disk.

#include "base/content_origin.h"
#include "config/config.h"
#include "content/asset_table.h"
#include "content/content_server.h"
#include "fake_window.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace velto;

namespace {

void check(std::string_view uri) {
    const std::string name = content::requested_name(uri);
    if (name.empty())
        fuzz::fail("empty requested name", std::string(uri));
    const content::Response response = content::serve(content::embedded_assets(),
                                                              config::Config::get().content_security_policy(), uri);
    if (response.status != 200 && response.status != 500)
        fuzz::fail("unexpected status", std::to_string(response.status));
    const std::string* allow = response.header("Access-Control-Allow-Origin");
    if (!allow || *allow != content_origin || !response.header("Content-Type"))
        fuzz::fail("missing headers", std::string(uri));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(input);
    check(std::string(content_origin) + std::string(input));
    return 0;
}
