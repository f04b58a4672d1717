#include "kiln/gtk/bridge_platform.h"

#include "kiln/bridge_scripts.h"

namespace velto::kiln::gtk {

void push_to_relay(WebKitWebView* view, const std::string& json_text) {
    // The message is an argument of the function, never part of its text.
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(json_text.c_str()));
    const auto body = bridge::relay_push_function_body();
    const std::string world(bridge::kRelayWorld);
    webkit_web_view_call_async_javascript_function(
        view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments),
        world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

} // namespace velto::kiln::gtk
