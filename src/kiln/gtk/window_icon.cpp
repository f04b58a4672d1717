#include "kiln/gtk/window_icon.h"

#include <cstring>

namespace velto::kiln::gtk {

namespace {

#include "kiln/gtk/window_icon_data.inc"

// The bundle holds <this>/32x32/apps/<name>.png: the layout of a hicolor theme folder, which is
// how GTK reads a resource path.
constexpr char resource_path[] = "/velto/kiln/icons";

void register_bundle_once() {
    static const bool registered = [] {
        GBytes* bytes = g_bytes_new_static(window_icon_data, sizeof window_icon_data);
        GResource* resource = g_resource_new_from_data(bytes, nullptr);
        g_bytes_unref(bytes);
        if (!resource)
            return false;
        g_resources_register(resource); // keeps its own reference for the life of the process
        g_resource_unref(resource);
        return true;
    }();
    (void)registered;
}

} // namespace

std::string_view window_icon_name() {
    return window_icon_data_name;
}

void add_window_icon(GtkIconTheme* theme) {
    register_bundle_once();
    char** paths = gtk_icon_theme_get_resource_path(theme);
    bool present = false;
    for (char** p = paths; p && *p; ++p)
        present = present || std::strcmp(*p, resource_path) == 0;
    g_strfreev(paths);
    if (!present)
        gtk_icon_theme_add_resource_path(theme, resource_path);
}

void install_window_icon() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    add_window_icon(gtk_icon_theme_get_for_display(display));
    gtk_window_set_default_icon_name(window_icon_data_name);
}

} // namespace velto::kiln::gtk
