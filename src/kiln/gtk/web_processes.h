#pragma once

// WebKit settings for a one-window client: how the web view draws (after rendering.h) and which
// web processes WebKit keeps. docs/performance.md lists what each setting costs elsewhere.

#include <webkit/webkit.h>

namespace velto::kiln::gtk {

// Applies the settings to a web view's settings before the view is created. Main thread, after
// prepare_rendering().
void apply_web_view_policy(WebKitSettings* settings);

} // namespace velto::kiln::gtk
