#pragma once
// The command bridge's delivery on GTK 4 + WebKitGTK 6.0: pushed messages go into the relay's
// isolated world of the web view's main frame. Main thread only.

#include <webkit/webkit.h>

#include <string>

namespace velto::kiln::gtk {

void push_to_relay(WebKitWebView* view, const std::string& json_text);

} // namespace velto::kiln::gtk
