#pragma once
// The window icon compiled into the program. GTK 4 gives a window its icon by name only, looked up
// in the display's icon theme, so the image travels as a resource bundle (made at build time by
// packaging/make_window_icon from the application's SVG icon) laid out as a hicolor theme folder
// and added to the theme. An installed icon of the same name, the same picture, may answer first.
//
// Main thread only.

#include <gtk/gtk.h>

#include <string_view>

namespace velto::kiln::gtk {

// The icon's name: the application id, as the desktop entry's Icon= and the installed hicolor
// files name it.
[[nodiscard]] std::string_view window_icon_name();

// Makes the compiled-in icon (32x32) known to `theme` under window_icon_name(). Registers the
// resource bundle with GLib once per process; adding it to the same theme again changes nothing.
void add_window_icon(GtkIconTheme* theme);

// add_window_icon() for the default display's theme, and the icon of every window created from
// then on. Needs an open display: call it once GTK has started, before the first window.
void install_window_icon();

} // namespace velto::kiln::gtk
