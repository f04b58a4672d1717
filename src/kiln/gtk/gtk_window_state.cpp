#include "kiln/gtk/gtk_window_state.h"

#include "base/log.h"
#include "kiln/gtk/signal.h"
#include "kiln/gtk/x11_frame.h"
#include "kiln/window_state.h"

#include <gdk/x11/gdkx.h>

#include <X11/Xlib.h>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

namespace {

// The work areas of the monitors, in logical pixels, the primary monitor first.
std::vector<window_state::Area> work_areas(GdkDisplay* display) {
    std::vector<window_state::Area> out;
    if (!display)
        return out;
    GdkMonitor* primary = nullptr;
    if (GDK_IS_X11_DISPLAY(display))
        primary = gdk_x11_display_get_primary_monitor(display);
    auto add = [&](GdkMonitor* monitor) {
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        if (GDK_IS_X11_MONITOR(monitor))
            gdk_x11_monitor_get_workarea(monitor, &area);
        out.push_back({area.x, area.y, area.width, area.height});
    };
    if (primary)
        add(primary);
    GListModel* monitors = gdk_display_get_monitors(display);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        if (monitor != primary)
            add(monitor);
        g_object_unref(monitor);
    }
    return out;
}

// Where the window's frame is, in logical pixels; nullopt where the display server does not say.
std::optional<std::pair<int, int>> frame_position(GtkWindow* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface) || !GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const ::Window xid = gdk_x11_surface_get_xid(surface);
    ::Window child = 0;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child))
        return std::nullopt;
    const auto frame = x11_frame_extents(xdisplay, xid).value_or(std::array<long, 4>{});
    const long left = frame[0], top = frame[2];
    const int scale = std::max(1, gdk_surface_get_scale_factor(surface));
    return std::pair{static_cast<int>((x - left) / scale), static_cast<int>((y - top) / scale)};
}

void move_to(GtkWidget* widget, std::pair<int, int> position) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!surface || !GDK_IS_X11_SURFACE(surface) || !GDK_IS_X11_DISPLAY(display))
        return;
    const int scale = std::max(1, gdk_surface_get_scale_factor(surface));
    // The frame goes where the frame was: X11 window managers place a window with north-west
    // gravity by its frame's corner.
    XMoveWindow(gdk_x11_display_get_xdisplay(display), gdk_x11_surface_get_xid(surface),
                position.first * scale, position.second * scale);
}

void save(GtkWindow* window, const std::string& label, const std::string& folder) {
    auto all = window_state::read_file(folder);
    window_state::Saved saved;
    const auto previous = all.find(label);
    saved.maximized = gtk_window_is_maximized(window);
    saved.fullscreen = gtk_window_is_fullscreen(window);
    // GTK keeps the size of the window as it is when neither maximised nor full screen in its
    // default size, which is the size to come back to.
    gtk_window_get_default_size(window, &saved.width, &saved.height);
    if (saved.width <= 0 || saved.height <= 0) {
        saved.width = gtk_widget_get_width(GTK_WIDGET(window));
        saved.height = gtk_widget_get_height(GTK_WIDGET(window));
    }
    if (!saved.maximized && !saved.fullscreen) {
        if (auto position = frame_position(window)) {
            saved.x = position->first;
            saved.y = position->second;
            saved.has_position = true;
        }
    } else if (previous != all.end() && previous->second.has_position) {
        // A maximised window's position is the monitor's: keep where it was before.
        saved.x = previous->second.x;
        saved.y = previous->second.y;
        saved.has_position = true;
    }
    if (saved.width <= 0 || saved.height <= 0)
        return;
    all[label] = saved;
    // Labels of windows long gone must not pile up: the file holds a few, this one first.
    while (all.size() > window_state::max_windows) {
        auto victim = all.begin();
        if (victim->first == label)
            ++victim;
        all.erase(victim);
    }
    if (auto written = window_state::write_file(folder, all); !written)
        log::debug("gtk", "window state: " + written.error().message());
}

} // namespace

bool restore_window_state(GtkWindow* window, const WindowSettings& config,
                          const std::string& folder) {
    if (folder.empty())
        return false;
    const std::string label = config.label;
    connect<void, GtkWidget*>(window, "unrealize", [label, folder](GtkWidget* widget) {
        save(GTK_WINDOW(widget), label, folder);
    });

    auto all = window_state::read_file(folder);
    auto found = all.find(label);
    if (found == all.end() || !config.resizable)
        return false;
    const window_state::Sizes sizes{static_cast<int>(config.width), static_cast<int>(config.height),
                                    static_cast<int>(config.min_width),
                                    static_cast<int>(config.min_height)};
    const auto areas = work_areas(gtk_widget_get_display(GTK_WIDGET(window)));
    const auto placement = window_state::place(found->second, areas, sizes);
    gtk_window_set_default_size(window, placement.width, placement.height);
    if (placement.maximized)
        gtk_window_maximize(window);
    if (placement.fullscreen)
        gtk_window_fullscreen(window);
    if (!placement.position)
        return false;
    connect<void, GtkWidget*>(
        window, "realize",
        [position = *placement.position](GtkWidget* widget) { move_to(widget, position); });
    // Many X11 window managers (openbox among them) place a new window by their own policy
    // whatever position it asked for before it was mapped, because GTK 4 never marks that
    // position as the program's. A move once the window is mapped is a request they honour.
    auto moved = std::make_shared<bool>(false);
    connect<void, GtkWidget*>(window, "map",
                              [position = *placement.position, moved](GtkWidget* widget) {
                                  if (!std::exchange(*moved, true))
                                      move_to(widget, position);
                              });
    return true;
}

} // namespace velto::kiln::gtk
