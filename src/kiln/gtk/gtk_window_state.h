#pragma once
// Remembered windows on GTK: the size, position, maximised and full-screen state of a window are
// read from the application's data folder when it is created and written there when it goes
// away (closed by the user, or taken down when the program quits). The rules of placement are
// the portable ones of kiln/window_state.h.
//
// GTK 4 cannot place a window: on X11 the native window is moved before it is mapped, as for
// centring; on Wayland the compositor places windows itself, so there only the size and the
// maximised and full-screen states come back. Main thread only.

#include "kiln/shell_settings.h"

#include <gtk/gtk.h>

#include <string>

namespace velto::kiln::gtk {

// Applies what is remembered for `config.label` in `folder` (nothing when `folder` is empty or
// holds nothing for the label) and arranges for the state to be written back when the window
// is unrealised. True when the window was given a position: the caller must not centre it.
bool restore_window_state(GtkWindow* window, const WindowSettings& config,
                          const std::string& folder);

} // namespace velto::kiln::gtk
