#include "kiln/gtk/bridge_platform.h"

#include "base/main_thread.h"

#include <gdk/x11/gdkx.h>

#include <cmath>
#include <cstring>

namespace velto::kiln::gtk {

GtkWindow* find_window(const std::string& label) {
    assert_main_thread();
    GListModel* toplevels = gtk_window_get_toplevels();
    const guint count = g_list_model_get_n_items(toplevels);
    for (guint i = 0; i < count; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        const auto* name =
            static_cast<const char*>(g_object_get_data(G_OBJECT(window), "kiln-label"));
        g_object_unref(window); // the list keeps its own reference
        if (name && label == name)
            return window;
    }
    return nullptr;
}

WebKitWebView* find_web_view(const std::string& label) {
    GtkWindow* window = find_window(label);
    if (!window)
        return nullptr;
    GtkWidget* child = gtk_window_get_child(window);
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

namespace {

bridge::Monitor describe(GdkMonitor* monitor) {
    bridge::Monitor out;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* connector = gdk_monitor_get_connector(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    out.name = connector ? connector : model ? model : "";
    out.scale_factor = scale;
    out.x = area.x * scale;
    out.y = area.y * scale;
    out.width = area.width * scale;
    out.height = area.height * scale;
    GdkRectangle work = area;
    if (GDK_IS_X11_MONITOR(monitor))
        gdk_x11_monitor_get_workarea(monitor, &work);
    out.work_x = work.x * scale;
    out.work_y = work.y * scale;
    out.work_width = work.width * scale;
    out.work_height = work.height * scale;
    return out;
}

GdkSurface* surface_of(const std::string& label) {
    GtkWindow* window = find_window(label);
    return window ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
}

class GtkBridgePlatform final : public bridge::Platform {
public:
    std::vector<bridge::Monitor> monitors() override {
        std::vector<bridge::Monitor> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display)
            return out;
        GListModel* list = gdk_display_get_monitors(display);
        for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
            auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(list, i));
            out.push_back(describe(monitor));
            g_object_unref(monitor);
        }
        return out;
    }

    std::optional<bridge::Monitor> primary_monitor() override {
        GdkDisplay* display = gdk_display_get_default();
        if (display && GDK_IS_X11_DISPLAY(display)) {
            if (GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display))
                return describe(primary);
        }
        // Other display servers name no primary monitor; the first one stands in.
        auto all = monitors();
        return all.empty() ? std::nullopt : std::optional(all.front());
    }

    std::optional<bridge::Monitor> current_monitor(const std::string& label) override {
        GdkSurface* surface = surface_of(label);
        if (!surface)
            return std::nullopt;
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
        return monitor ? std::optional(describe(monitor)) : std::nullopt;
    }

    std::optional<std::pair<double, double>> cursor_position(const std::string&) override {
        GdkDisplay* display = gdk_display_get_default();
        // Only X11 tells where the pointer is outside our own windows.
        if (!display || !GDK_IS_X11_DISPLAY(display))
            return std::nullopt;
        Display* x = gdk_x11_display_get_xdisplay(display);
        ::Window root = DefaultRootWindow(x), root_return = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(x, root, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask))
            return std::nullopt;
        return std::pair<double, double>(root_x, root_y);
    }

    std::string theme(const std::string&) override {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings)
            return "light";
        gboolean prefer_dark = FALSE;
        char* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &name, nullptr);
        const bool dark_name = name && std::strstr(name, "-dark") != nullptr;
        g_free(name);
        return prefer_dark || dark_name ? "dark" : "light";
    }

    Result<void> toggle_maximize(const std::string& label) override {
        GtkWindow* window = find_window(label);
        if (!window)
            return make_error(ErrorKind::NotFound, "window not found: " + label);
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return {};
    }

    Result<void> toggle_devtools(const std::string& label) override {
        WebKitWebView* view = find_web_view(label);
        if (!view)
            return make_error(ErrorKind::NotFound, "window not found: " + label);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return {};
    }

    Result<bridge::Rect> webview_bounds(const std::string& label) override {
        GtkWindow* window = find_window(label);
        WebKitWebView* view = find_web_view(label);
        graphene_rect_t bounds;
        if (!window || !view ||
            !gtk_widget_compute_bounds(GTK_WIDGET(view), GTK_WIDGET(window), &bounds))
            return make_error(ErrorKind::NotFound, "web view not found: " + label);
        return bridge::Rect{static_cast<int>(std::lround(bounds.origin.x)),
                            static_cast<int>(std::lround(bounds.origin.y)),
                            static_cast<int>(std::lround(bounds.size.width)),
                            static_cast<int>(std::lround(bounds.size.height))};
    }
};

} // namespace

std::shared_ptr<bridge::Platform> make_bridge_platform() {
    return std::make_shared<GtkBridgePlatform>();
}

} // namespace velto::kiln::gtk
