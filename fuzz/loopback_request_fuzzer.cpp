// The bytes of one read on the sign-in loopback port. The first input byte picks what the window
// shows, the rest is the request. Properties checked on every input:
// - handling never crashes or trips a sanitizer;
// - the response is one of the three fixed responses, and the signed-in page goes with a target
//   and only with one;
// - a target is an absolute URL on the /auth/desktop-callback route without a fragment.

#include "app/hand_over_origins.h"
#include "config/config.h"
#include "fake_window.h"
#include "oauth_loopback/callback_target.h"
#include "oauth_loopback/request.h"
#include "url/url.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace velto;
using namespace velto::oauth_loopback;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    fuzz::FakeWindow window(fuzz::current_url_for(data[0], config::Config::get().web_app_origin));
    const std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Handling handling = handle_request(request, window, app::hand_over_origins());

    if (handling.response == not_found_response || handling.response == page_response(almost_there_body)) {
        if (handling.target)
            fuzz::fail("a target without the signed-in page", *handling.target);
        return 0;
    }
    if (handling.response != page_response(signed_in_body))
        fuzz::fail("unexpected response", handling.response);
    if (!handling.target)
        fuzz::fail("signed-in page without a target", std::string(request));
    auto target = url::URL::parse(*handling.target);
    if (!target || target->pathname() != desktop_callback_route || target->has_fragment())
        fuzz::fail("malformed target", *handling.target);
    return 0;
}
