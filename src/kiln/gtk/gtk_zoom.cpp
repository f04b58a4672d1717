#include "kiln/gtk/gtk_zoom.h"

#include "base/log.h"
#include "kiln/gtk/signal.h"
#include "kiln/zoom.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

namespace {

constexpr const char* zoom_key = "kiln-zoom";

// A touchpad scrolls in pixels; this many make one step, about what a wheel's notch scrolls.
constexpr double pixels_per_step = 50.0;

// One per window, owned by it. The views are held weakly: a window shows more than one web view
// in its life (the start page hands over to the application's view), and each must show the
// window's level.
struct WindowZoom {
    std::string label;
    std::string folder;
    double level = zoom::actual_size;
    double wheel = 0; // a touchpad's scrolling not yet a whole step
    std::vector<std::unique_ptr<GWeakRef, void (*)(GWeakRef*)>> views;

    WindowZoom(std::string l, std::string f) : label(std::move(l)), folder(std::move(f)) {}

    void add(WebKitWebView* view) {
        auto* ref = new GWeakRef;
        g_weak_ref_init(ref, view);
        views.emplace_back(ref, [](GWeakRef* r) {
            g_weak_ref_clear(r);
            delete r;
        });
        webkit_web_view_set_zoom_level(view, level);
    }

    void set(double next) {
        next = zoom::nearest(next);
        if (next == level)
            return;
        level = next;
        std::erase_if(views, [&](const auto& ref) {
            auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(ref.get()));
            if (!view)
                return true;
            webkit_web_view_set_zoom_level(view, level);
            g_object_unref(view);
            return false;
        });
        if (folder.empty())
            return;
        if (auto kept = zoom::write_level(folder, label, level); !kept)
            log::debug("gtk", "zoom level: " + kept.error().message());
    }

    void step(int steps) { set(zoom::step(level, steps)); }
};

WindowZoom* zoom_of(GtkWindow* window) {
    return window ? static_cast<WindowZoom*>(g_object_get_data(G_OBJECT(window), zoom_key))
                  : nullptr;
}

} // namespace

void install_zoom_accels(GtkApplication* app) {
    struct Binding {
        const char* action;
        const char* accels[4];
    };
    static constexpr Binding bindings[] = {
        {"app.kiln-zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add", nullptr}},
        {"app.kiln-zoom-out", {"<Control>minus", "<Control>KP_Subtract", nullptr, nullptr}},
        {"app.kiln-actual-size", {"<Control>0", "<Control>KP_0", nullptr, nullptr}},
    };
    for (const auto& binding : bindings)
        gtk_application_set_accels_for_action(app, binding.action, binding.accels);
}

void install_zoom(GtkWindow* window, const std::string& label, const std::string& folder) {
    auto* state = new WindowZoom(label, folder);
    if (!folder.empty())
        state->level = zoom::read_level(folder, label);
    g_object_set_data_full(G_OBJECT(window), zoom_key, state,
                           [](gpointer data) { delete static_cast<WindowZoom*>(data); });
}

void zoom_on_wheel(GtkWindow* window, GtkWidget* content) {
    WindowZoom* state = zoom_of(window);
    if (!state)
        return;

    // Taken before the web view, which would hand the wheel to the page first.
    GtkEventController* wheel =
        gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
    connect<gboolean, GtkEventControllerScroll*, double, double>(
        wheel, "scroll", [state](GtkEventControllerScroll* scroll, double, double dy) -> gboolean {
            const auto modifiers =
                gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(scroll));
            if (!(modifiers & GDK_CONTROL_MASK)) {
                state->wheel = 0;
                return FALSE;
            }
            // Wheel notches come as whole steps (or parts of one, on a fine-grained wheel).
            const bool pixels =
                gtk_event_controller_scroll_get_unit(scroll) == GDK_SCROLL_UNIT_SURFACE;
            state->wheel += pixels ? dy / pixels_per_step : dy;
            const double whole = std::trunc(state->wheel);
            if (whole != 0) {
                state->wheel -= whole;
                // Away from the person (up) zooms in, as in browsers.
                state->step(-static_cast<int>(whole));
            }
            return TRUE;
        });
    gtk_widget_add_controller(content, wheel);
}

void attach_zoom_view(GtkWindow* window, WebKitWebView* web_view) {
    WindowZoom* state = zoom_of(window);
    if (!state)
        return;
    // The whole page, as browsers zoom: text alone at 200 % overflows boxes laid out for 100 %.
    webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(web_view), FALSE);
    state->add(web_view);
}

bool run_zoom_role(MenuRole role, GtkWindow* window) {
    WindowZoom* state = zoom_of(window);
    switch (role) {
    case MenuRole::ZoomIn:
        if (state)
            state->step(1);
        return true;
    case MenuRole::ZoomOut:
        if (state)
            state->step(-1);
        return true;
    case MenuRole::ActualSize:
        if (state)
            state->set(zoom::actual_size);
        return true;
    default:
        return false;
    }
}

} // namespace velto::kiln::gtk
