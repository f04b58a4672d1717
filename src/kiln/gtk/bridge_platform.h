#pragma once
// The command bridge's toolkit side on GTK 4 + WebKitGTK 6.0: monitors, pointer, theme, the
// maximise and developer-tools toggles.
// Also the lookup of a window and its web view by label, for the services that need a parent
// window (dialogs). Main thread only.

#include "kiln/bridge.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace velto::kiln::gtk {

[[nodiscard]] std::shared_ptr<bridge::Platform> make_bridge_platform();

// The window the backend created with this label, or nullptr. Borrowed: owned by GTK.
[[nodiscard]] GtkWindow* find_window(const std::string& label);
[[nodiscard]] WebKitWebView* find_web_view(const std::string& label);

} // namespace velto::kiln::gtk
