/*
 * Switches on WebKit's spell checking for a web context, in languages derived from the user's
 * locale names. Views wired before the first key each listen for it, and one flag shared by them
 * all lets a single key press do the work.
 */
#include "kiln/gtk/gtk_spelling.h"

#include "kiln/gtk/signal.h"
#include "kiln/spelling.h"

#include <string>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    const auto languages = spell_languages(names);
    // These pointers lead into the strings of `languages`, which must stay unchanged until WebKit
    // has been given the null-terminated list.
    std::vector<const char*> list;
    for (const auto& language : languages)
        list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    // Languages without an installed dictionary are dropped by WebKit itself.
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

void enable_spell_checking_on_first_key(WebKitWebView* view) {
    static bool enabled = false;
    if (enabled)
        return;
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the controller sees the key before the view handles it.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect<gboolean, GtkEventControllerKey*, guint, guint, GdkModifierType>(
        keys, "key-pressed",
        [view](GtkEventControllerKey*, guint, guint, GdkModifierType) -> gboolean {
            // The exchange yields the old value: false for the first key, true for every later
            // one.
            if (!std::exchange(enabled, true))
                enable_spell_checking(webkit_web_view_get_context(view));
            return FALSE; // the key goes on to the page
        });
    gtk_widget_add_controller(GTK_WIDGET(view), keys);
}

} // namespace velto::kiln::gtk
