#pragma once
// The frame an X11 window manager draws around a window. Main thread only.

#include <X11/Xlib.h>

#include <array>
#include <optional>

namespace velto::kiln::gtk {

// _NET_FRAME_EXTENTS of `window`: left, right, top, bottom, in device pixels; nullopt when the
// window manager does not say.
std::optional<std::array<long, 4>> x11_frame_extents(Display* display, ::Window window);

} // namespace velto::kiln::gtk
