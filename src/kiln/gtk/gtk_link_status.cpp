// The link status bubble: while the pointer is over a link, its target at the window's lower
// left, as a browser's status bubble shows it. The window has no address bar, so without it a
// link whose text is not its target would lead somewhere unseen. What text is shown is decided in
// the core (kiln/link_status.h); here it is only laid out, with the host in bold.

#include "kiln/gtk/gtk_page.h"
#include "kiln/gtk/signal.h"
#include "kiln/gtk/style_sheet.h"

#include "base/log.h"
#include "kiln/link_status.h"

#include <string>
#include <utility>

namespace velto::kiln::gtk {

namespace {

constexpr const char* bubble_key = "velto-link-status";
// How near the pointer may come before the bubble moves to the other corner, out of its way.
constexpr double bubble_clearance = 16;

GtkWidget* bubble_of(GtkWidget* widget) {
    GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
    return root ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(root), bubble_key)) : nullptr;
}

void install_style_once() {
    add_style_sheet_once(
        ".velto-link-status { padding: 2px 8px; background: @theme_bg_color;"
        " border: 1px solid alpha(black, 0.15); border-bottom-width: 0; }"
        ".velto-link-status.start { border-left-width: 0; border-top-right-radius: 4px; }"
        ".velto-link-status.end { border-right-width: 0; border-top-left-radius: 4px; }");
}

void place(GtkWidget* bubble, GtkAlign corner) {
    gtk_widget_set_halign(bubble, corner);
    gtk_widget_remove_css_class(bubble, corner == GTK_ALIGN_START ? "end" : "start");
    gtk_widget_add_css_class(bubble, corner == GTK_ALIGN_START ? "start" : "end");
}

// Where the pointer was last seen over the overlay, kept on the bubble.
struct Pointer {
    double x = -1;
    double y = -1;
};
constexpr const char* pointer_key = "velto-link-status-pointer";

// The pointer, in the overlay's coordinates: over the bubble's corner, the bubble goes to the
// other one, so that it never hides the link it describes.
void on_pointer(GtkWidget* overlay, GtkWidget* bubble, double x, double y) {
    if (auto* pointer = static_cast<Pointer*>(g_object_get_data(G_OBJECT(bubble), pointer_key)))
        *pointer = {x, y};
    if (!gtk_widget_get_visible(bubble) || x < 0 || y < 0)
        return;
    const int height = gtk_widget_get_height(overlay);
    const int width = gtk_widget_get_width(overlay);
    int bubble_width = 0, bubble_height = 0;
    gtk_widget_measure(bubble, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &bubble_width, nullptr,
                       nullptr);
    gtk_widget_measure(bubble, GTK_ORIENTATION_VERTICAL, -1, nullptr, &bubble_height, nullptr,
                       nullptr);
    const bool low = y > height - bubble_height - bubble_clearance;
    const bool at_start = gtk_widget_get_halign(bubble) == GTK_ALIGN_START;
    if (low && at_start && x < bubble_width + bubble_clearance)
        place(bubble, GTK_ALIGN_END);
    else if (low && !at_start && x > width - bubble_width - bubble_clearance)
        place(bubble, GTK_ALIGN_START);
}

void show_target(GtkWidget* bubble, const char* uri) {
    const LinkStatus status = link_status(uri ? uri : "");
    if (status.text().empty()) {
        gtk_widget_set_visible(bubble, FALSE);
        return;
    }
    char* markup = g_markup_printf_escaped("%s<b>%s</b>%s", status.before.c_str(),
                                           status.host.c_str(), status.after.c_str());
    gtk_label_set_markup(GTK_LABEL(bubble), markup);
    g_free(markup);
    gtk_widget_set_visible(bubble, TRUE);
    // Placed for where the pointer is now, before it moves again.
    if (auto* pointer = static_cast<Pointer*>(g_object_get_data(G_OBJECT(bubble), pointer_key)))
        on_pointer(gtk_widget_get_parent(bubble), bubble, pointer->x, pointer->y);
    log::debug("gtk", "link target shown: " + status.text());
}

} // namespace

GtkWidget* link_status_overlay(GtkWindow* window, GtkWidget* inner) {
    install_style_once();
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), inner);
    GtkWidget* bubble = gtk_label_new("");
    gtk_widget_add_css_class(bubble, "velto-link-status");
    place(bubble, GTK_ALIGN_START);
    gtk_widget_set_valign(bubble, GTK_ALIGN_END);
    gtk_label_set_single_line_mode(GTK_LABEL(bubble), TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(bubble), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(bubble), 100);
    // Pointer events pass through to the page beneath.
    gtk_widget_set_can_target(bubble, FALSE);
    gtk_widget_set_visible(bubble, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bubble);
    g_object_set_data(G_OBJECT(window), bubble_key, bubble);
    g_object_set_data_full(G_OBJECT(bubble), pointer_key, new Pointer,
                           [](gpointer data) { delete static_cast<Pointer*>(data); });

    // Before the web view sees the motion, which it would otherwise keep to itself.
    GtkEventController* motion = gtk_event_controller_motion_new();
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    connect<void, GtkEventControllerMotion*, double, double>(
        motion, "motion", [overlay, bubble](GtkEventControllerMotion*, double x, double y) {
            on_pointer(overlay, bubble, x, y);
        });
    connect<void, GtkEventControllerMotion*>(motion, "leave", [bubble](GtkEventControllerMotion*) {
        gtk_widget_set_visible(bubble, FALSE);
    });
    gtk_widget_add_controller(overlay, motion);
    return overlay;
}

void connect_link_status(WebKitWebView* web_view) {
    connect<void, WebKitWebView*, WebKitHitTestResult*, guint>(
        web_view, "mouse-target-changed", [](WebKitWebView* view, WebKitHitTestResult* hit, guint) {
            GtkWidget* bubble = bubble_of(GTK_WIDGET(view));
            if (!bubble)
                return;
            if (hit && webkit_hit_test_result_context_is_link(hit))
                show_target(bubble, webkit_hit_test_result_get_link_uri(hit));
            else
                gtk_widget_set_visible(bubble, FALSE);
        });
    // A new document: the link the pointer was over has gone with the old one.
    connect<void, WebKitWebView*, WebKitLoadEvent>(
        web_view, "load-changed", [](WebKitWebView* view, WebKitLoadEvent event) {
            if (event != WEBKIT_LOAD_COMMITTED)
                return;
            if (GtkWidget* bubble = bubble_of(GTK_WIDGET(view)))
                gtk_widget_set_visible(bubble, FALSE);
        });
}

void hide_link_status(GtkWindow* window) {
    if (auto* bubble = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), bubble_key)))
        gtk_widget_set_visible(bubble, FALSE);
}

} // namespace velto::kiln::gtk
