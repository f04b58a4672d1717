/*
 * Reads the frame sizes that a window manager publishes as a property on a window, and gives an
 * empty result when the property is absent or has another shape.
 */
#include "kiln/gtk/x11_frame.h"

#include <X11/Xatom.h>

namespace velto::kiln::gtk {

std::optional<std::array<long, 4>> x11_frame_extents(Display* display, ::Window window) {
    Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (property == 0)
        return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<std::array<long, 4>> out;
    if (type == XA_CARDINAL && format == 32 && count == 4) {
        // Xlib hands format-32 items back as C longs, eight bytes each on 64-bit Linux.
        const auto* values = reinterpret_cast<const long*>(data);
        out = std::array<long, 4>{values[0], values[1], values[2], values[3]};
    }
    XFree(data);
    return out;
}

} // namespace velto::kiln::gtk
