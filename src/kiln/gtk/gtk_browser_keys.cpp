/*
 * Gives a window the controls people expect of a browser: a find bar below the page, Alt+Left and
 * Alt+Right and two mouse buttons for history, and application-wide keys for reload, find and
 * print. wrap_web_view builds the bar and hangs it on the window as object data, where
 * run_browser_role later looks it up to open it. The bar asks for the shown view at each use, so
 * it follows a window that swaps views. A page's menu may take the history keys: yield_window_keys
 * leaves a list on the application, and the shortcuts read it at each press, so a change needs no
 * rebuilding.
 */
#include "kiln/gtk/gtk_browser_keys.h"

#include "kiln/gtk/signal.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace velto::kiln::gtk {

namespace {

// The search is case-insensitive and wraps, as in every browser; WebKit counts at most this many
// matches, which keeps a search for "e" on a long page cheap.
constexpr guint32 find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint max_matches = 1000;

constexpr const char* find_bar_key = "kiln-find-bar";

// One per window, owned by it (freed when the window is finalised, after its widgets). The
// widgets are the window's; the find controller is the shown view's, held by our own reference
// so that its signals can be taken off in any order of teardown.
struct FindBar {
    // Asked again at each use, since the window may have switched views. An empty function and a
    // null answer are treated alike: there is no view to search.
    std::function<WebKitWebView*()> shown_view;
    WebKitFindController* controller = nullptr; // our reference; of the view last searched
    GtkWidget* row = nullptr;                   // hidden while the bar is closed
    GtkEditable* entry = nullptr;
    GtkLabel* count = nullptr;
    std::vector<gulong> controller_signals;

    // Not copyable: the signal handlers and button callbacks hold this object's address, and a
    // copy would give up the same controller reference twice.
    FindBar() = default;
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;
    ~FindBar() { release(); }

    // The handlers capture `this`, and the view may keep the controller alive longer than the bar,
    // so they come off before the reference is dropped. Leaves `controller` null, which makes a
    // second call harmless.
    void release() {
        if (!controller)
            return;
        for (gulong id : controller_signals)
            g_signal_handler_disconnect(controller, id);
        controller_signals.clear();
        g_object_unref(std::exchange(controller, nullptr));
    }

    // The controller of the view shown now. Compared by controller, which our reference keeps
    // from being reused, rather than by view, whose address a later view may take.
    WebKitFindController* target() {
        WebKitWebView* view = shown_view ? shown_view() : nullptr;
        WebKitFindController* now = view ? webkit_web_view_get_find_controller(view) : nullptr;
        // Also taken when both are null: with no view and nothing held, the answer is null and
        // there is nothing to release.
        if (now == controller)
            return controller;
        // The old controller goes first, because `controller_signals` holds bare ids that mean
        // something only for the object they were connected on.
        release();
        if (!now)
            return nullptr;
        controller = WEBKIT_FIND_CONTROLLER(g_object_ref(now));
        controller_signals.push_back(connect<void, WebKitFindController*, guint>(
            controller, "counted-matches",
            [this](WebKitFindController*, guint matches) { show_count(matches); }));
        controller_signals.push_back(connect<void, WebKitFindController*>(
            controller, "failed-to-find-text", [this](WebKitFindController*) { show_count(0); }));
        return controller;
    }

    [[nodiscard]] std::string text() const {
        const char* t = gtk_editable_get_text(entry);
        return t ? t : "";
    }

    // Searches the shown view for the entry's text. Empty text ends the search instead, which
    // removes the highlights, and blanks the label, so that it doesn't claim "No matches" for
    // nothing typed.
    void search() {
        WebKitFindController* controller = target();
        if (!controller)
            return;
        const std::string needle = text();
        if (needle.empty()) {
            webkit_find_controller_search_finish(controller);
            gtk_label_set_text(count, "");
            return;
        }
        // Two requests: the first only counts, and its answer reaches the label later through
        // "counted-matches"; the second highlights the matches and moves to one.
        webkit_find_controller_count_matches(controller, needle.c_str(), find_options, max_matches);
        webkit_find_controller_search(controller, needle.c_str(), find_options, max_matches);
    }

    void next() { step(true); }
    void previous() { step(false); }

    // Moves to a neighbouring match, or starts a search if the controller's text differs from the
    // entry's. With "cat" searched and "cats" typed, Enter before the delayed "search-changed"
    // arrives searches for "cats". A view that was just swapped in has no search text yet and
    // takes the same path.
    void step(bool forward) {
        WebKitFindController* controller = target();
        if (!controller || text().empty())
            return;
        // After the text changed, the first Enter must search, not step from a stale match.
        const char* current = webkit_find_controller_get_search_text(controller);
        if (!current || text() != current)
            search();
        else if (forward)
            webkit_find_controller_search_next(controller);
        else
            webkit_find_controller_search_previous(controller);
    }

    // Works on a closed and on an open bar. The row is made visible first, since a hidden widget
    // can't take the focus. The old text stays but is selected, so typing replaces it; until then
    // it is searched again, because close() ended the previous search.
    void open() {
        gtk_widget_set_visible(row, TRUE);
        gtk_widget_grab_focus(GTK_WIDGET(entry));
        gtk_editable_select_region(entry, 0, -1);
        if (!text().empty())
            search();
    }

    // Ends the search so that no highlights stay on the page, then hands the focus back to the
    // view, so that the next keys go to the page and not to a hidden entry. The text is kept for
    // the next open().
    void close() {
        if (WebKitFindController* controller = target())
            webkit_find_controller_search_finish(controller);
        gtk_widget_set_visible(row, FALSE);
        if (WebKitWebView* view = shown_view ? shown_view() : nullptr)
            gtk_widget_grab_focus(GTK_WIDGET(view));
    }

    // Called with the counted matches, or with 0 when a search fails. The limit itself is still an
    // exact count: 1000 shows "1000 matches", and only a larger number shows "More than 1000
    // matches".
    void show_count(guint matches) {
        std::string shown;
        if (matches == 0)
            shown = "No matches";
        else if (matches == 1)
            shown = "1 match";
        else if (matches > max_matches)
            shown = "More than " + std::to_string(max_matches) + " matches";
        else
            shown = std::to_string(matches) + " matches";
        gtk_label_set_text(count, shown.c_str());
    }
};

GtkWidget* icon_button(const char* icon, const char* tooltip, std::function<void()> on_click) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(button, tooltip);
    // A click leaves the focus in the entry, so Enter and further typing keep working after a
    // button was used.
    gtk_widget_set_focus_on_click(button, FALSE);
    connect<void, GtkButton*>(button, "clicked",
                              [on_click = std::move(on_click)](GtkButton*) { on_click(); });
    return button;
}

// Builds the bar's widgets, hidden, and ties the bar's lifetime to the window. Call it once per
// window: storing a second bar under the same key deletes the first, while the first one's widgets
// still hold its address in their callbacks.
FindBar* build_find_bar(GtkWindow* window, std::function<WebKitWebView*()> shown_view) {
    auto* bar = new FindBar;
    bar->shown_view = std::move(shown_view);
    g_object_set_data_full(G_OBJECT(window), find_bar_key, bar,
                           [](gpointer data) { delete static_cast<FindBar*>(data); });

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(row, "toolbar");
    gtk_widget_set_margin_start(row, 6);
    gtk_widget_set_margin_end(row, 6);
    gtk_widget_set_margin_top(row, 4);
    gtk_widget_set_margin_bottom(row, 4);

    GtkWidget* entry = gtk_search_entry_new();
    gtk_widget_set_size_request(entry, 260, -1);
    g_object_set(entry, "placeholder-text", "Find in page", nullptr);
    bar->entry = GTK_EDITABLE(entry);
    GtkWidget* count = gtk_label_new("");
    gtk_widget_add_css_class(count, "dim-label");
    bar->count = GTK_LABEL(count);

    gtk_box_append(GTK_BOX(row), entry);
    gtk_box_append(GTK_BOX(row), icon_button("go-up-symbolic", "Previous match (Shift+Enter)",
                                             [bar] { bar->previous(); }));
    gtk_box_append(GTK_BOX(row),
                   icon_button("go-down-symbolic", "Next match (Enter)", [bar] { bar->next(); }));
    gtk_box_append(GTK_BOX(row), count);
    // An empty box that takes the spare width and so pushes the close button to the far end.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(row), spacer);
    gtk_box_append(GTK_BOX(row), icon_button("window-close-symbolic", "Close the find bar (Escape)",
                                             [bar] { bar->close(); }));

    // GtkSearchEntry reports its text after a short delay, so typing stays smooth on long pages.
    connect<void, GtkSearchEntry*>(entry, "search-changed",
                                   [bar](GtkSearchEntry*) { bar->search(); });
    connect<void, GtkSearchEntry*>(entry, "activate", [bar](GtkSearchEntry*) { bar->next(); });
    connect<void, GtkSearchEntry*>(entry, "next-match", [bar](GtkSearchEntry*) { bar->next(); });
    connect<void, GtkSearchEntry*>(entry, "previous-match",
                                   [bar](GtkSearchEntry*) { bar->previous(); });
    connect<void, GtkSearchEntry*>(entry, "stop-search", [bar](GtkSearchEntry*) { bar->close(); });
    // Shift+Enter steps back, as in browsers; GtkSearchEntry alone only knows Ctrl+Shift+G.
    GtkEventController* keys = gtk_event_controller_key_new();
    connect<gboolean, GtkEventControllerKey*, guint, guint, GdkModifierType>(
        keys, "key-pressed",
        [bar](GtkEventControllerKey*, guint key, guint, GdkModifierType state) -> gboolean {
            // Both the main and the keypad Enter count. TRUE marks the key as handled; other keys
            // get FALSE and go on as usual.
            if ((key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) && (state & GDK_SHIFT_MASK)) {
                bar->previous();
                return TRUE;
            }
            return FALSE;
        });
    gtk_widget_add_controller(entry, keys);

    // Shown at once, without a transition: the bar must take the keys typed straight after
    // Ctrl+F.
    gtk_widget_set_visible(row, FALSE);
    bar->row = row;
    return bar;
}

FindBar* find_bar_of(GtkWindow* window) {
    return static_cast<FindBar*>(g_object_get_data(G_OBJECT(window), find_bar_key));
}

constexpr const char* yielded_keys_key = "kiln-yielded-window-keys";

// Whether the window's application lists this key as given to a page's menu. Without an
// application or a list the answer is no, and the window keeps its key. The comparison is by exact
// text, so both sides must use GTK's spelling, such as "<Alt>Left".
bool window_key_yielded(GtkWidget* widget, const std::string& name) {
    GtkApplication* app =
        GTK_IS_WINDOW(widget) ? gtk_window_get_application(GTK_WINDOW(widget)) : nullptr;
    const auto* yielded = app ? static_cast<const std::vector<std::string>*>(
                                    g_object_get_data(G_OBJECT(app), yielded_keys_key))
                              : nullptr;
    return yielded && std::find(yielded->begin(), yielded->end(), name) != yielded->end();
}

struct Shortcut {
    std::function<void()> run;
    std::string name; // GTK's name of the key, as a page's menu would take it
};

// Adds one key to the controller. The name is worked out once, here, in the form that
// yield_window_keys must be given: Left with Alt becomes "<Alt>Left". The action owns the Shortcut
// and deletes it when it is itself destroyed.
void add_shortcut(GtkShortcutController* controller, guint key, GdkModifierType modifiers,
                  std::function<void()> run) {
    char* name = gtk_accelerator_name(key, modifiers);
    auto* slot = new Shortcut{std::move(run), name ? name : ""};
    g_free(name);
    GtkShortcutAction* action = gtk_callback_action_new(
        [](GtkWidget* widget, GVariant*, gpointer data) -> gboolean {
            auto* shortcut = static_cast<Shortcut*>(data);
            // Not handled: the key goes on to the page's menu item that took it.
            if (window_key_yielded(widget, shortcut->name))
                return FALSE;
            try {
                shortcut->run();
            } catch (...) {
                // Nothing crosses back into GTK.
            }
            return TRUE;
        },
        slot, [](gpointer data) { delete static_cast<Shortcut*>(data); });
    gtk_shortcut_controller_add_shortcut(
        controller, gtk_shortcut_new(gtk_keyval_trigger_new(key, modifiers), action));
}

} // namespace

// The keys that wrap_web_view binds with add_shortcut, spelled as gtk_accelerator_name spells
// them. Keep the two in step.
std::span<const char* const> window_key_names() {
    static constexpr const char* names[] = {"<Alt>Left", "<Alt>Right"};
    return names;
}

// Replaces the whole list and frees the previous one, so pass every key that is to be yielded now.
// An empty list gives all of them back to the windows.
void yield_window_keys(GtkApplication* app, std::vector<std::string> keys) {
    g_object_set_data_full(
        G_OBJECT(app), yielded_keys_key, new std::vector<std::string>(std::move(keys)),
        [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
}

void install_browser_accels(GtkApplication* app) {
    struct Binding {
        const char* action;
        // GTK reads up to a null, so three slots hold at most two keys; a third key needs a larger
        // array.
        const char* accels[3];
    };
    static constexpr Binding bindings[] = {
        {"app.kiln-reload", {"F5", "<Control>r", nullptr}},
        {"app.kiln-force-reload", {"<Control><Shift>r", "<Shift>F5", nullptr}},
        {"app.kiln-find", {"<Control>f", nullptr, nullptr}},
        {"app.kiln-print", {"<Control>p", nullptr, nullptr}},
    };
    for (const auto& binding : bindings)
        gtk_application_set_accels_for_action(app, binding.action, binding.accels);
}

// Returns a box with the content above the find bar, for the caller to place in the window. The
// history keys are attached to the window, but the mouse buttons to `content`, so they don't act
// over the find bar.
GtkWidget* wrap_web_view(GtkWindow* window, GtkWidget* content, BrowserTarget target) {
    FindBar* bar = build_find_bar(window, target.shown_view);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), content);
    gtk_box_append(GTK_BOX(box), bar->row);

    // Captured on the window before the page sees the key, like the menu's own accelerators.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_LOCAL);
    add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts), GDK_KEY_Left, GDK_ALT_MASK, target.back);
    add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts), GDK_KEY_Right, GDK_ALT_MASK, target.forward);
    gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);

    // The mouse's back and forward buttons (X11 buttons 8 and 9), over whichever view is shown.
    GtkGesture* buttons = gtk_gesture_click_new();
    // 0 listens to every button. The gesture's default is the primary button alone, and 8 and 9
    // would never arrive.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
    connect<void, GtkGestureClick*, int, double, double>(
        buttons, "pressed",
        [back = target.back, forward = target.forward](GtkGestureClick* gesture, int, double,
                                                       double) {
            const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
            if (button == 8)
                back();
            else if (button == 9)
                forward();
            else
                return;
            // Reached for buttons 8 and 9 only. Claiming the press keeps the page from acting on
            // it too; other buttons returned above and stay the page's.
            gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        });
    gtk_widget_add_controller(content, GTK_EVENT_CONTROLLER(buttons));
    return box;
}

// Carries out the roles that act on a page and answers whether the role was one of them; false
// leaves it to the caller.
bool run_browser_role(MenuRole role, GtkWindow* window, WebKitWebView* web_view) {
    switch (role) {
    case MenuRole::Reload:
        webkit_web_view_reload(web_view);
        return true;
    case MenuRole::ForceReload:
        webkit_web_view_reload_bypass_cache(web_view);
        return true;
    case MenuRole::Find:
        // A window that wrap_web_view never prepared has no bar. The role still counts as handled.
        if (FindBar* bar = find_bar_of(window))
            bar->open();
        return true;
    case MenuRole::Print: {
        WebKitPrintOperation* print = webkit_print_operation_new(web_view);
        webkit_print_operation_run_dialog(print, window);
        g_object_unref(print);
        return true;
    }
    default:
        return false;
    }
}

} // namespace velto::kiln::gtk
