#pragma once
// Style sheets of our own widgets, added for a whole display: every window on it shares them.

#include <gdk/gdk.h>

namespace velto::kiln::gtk {

// Adds `css` to `display` (the default display when null) at application priority, once per
// display whatever the number of callers: a second provider with the same rules would only cost
// style recomputation on every window.
void add_style_sheet_once(const char* css, GdkDisplay* display = nullptr);

} // namespace velto::kiln::gtk
