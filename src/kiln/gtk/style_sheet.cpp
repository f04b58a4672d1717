#include "kiln/gtk/style_sheet.h"

#include <gtk/gtk.h>

namespace velto::kiln::gtk {

void add_style_sheet_once(const char* css, GdkDisplay* display) {
    if (!display)
        display = gdk_display_get_default();
    if (!display || !css)
        return;
    // Keyed by the text itself, so callers need no names of their own for their sheets.
    const GQuark key = g_quark_from_string(css);
    if (g_object_get_qdata(G_OBJECT(display), key))
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_qdata_full(G_OBJECT(display), key, provider, g_object_unref);
}

} // namespace velto::kiln::gtk
