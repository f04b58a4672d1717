#pragma once

// The renderer choice (kiln/rendering.h) on this backend: the graphics stack asked as GTK would
// find it, by DRM device files and by EGL on the display GTK will open (Wayland or X11).

#include "kiln/rendering.h"

namespace velto::kiln::gtk {

// What GL GTK would get on the display the environment names.
GlKind probe_graphics();

// kiln::prepare_rendering with probe_graphics; with cairo it also drops the one warning WebKit
// gives on every start without GL. Same conditions: once, on the main thread, before any other
// thread exists and before GTK initialises; later calls return the first choice.
Renderer prepare_rendering();

} // namespace velto::kiln::gtk
