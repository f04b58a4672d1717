/*
 * Supplies the script function body that re-sends its `message` variable as a window event and
 * returns true.
 */
#include "kiln/bridge_scripts.h"

namespace velto::kiln::bridge {

namespace {

constexpr std::string_view kPushBody =
    R"JS(window.dispatchEvent(new CustomEvent('velto:bridge-push', { detail: message })); return true;)JS";

} // namespace

std::string_view relay_push_function_body() {
    return kPushBody;
}

} // namespace velto::kiln::bridge
