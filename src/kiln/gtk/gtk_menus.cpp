/*
 * Turns the portable menu description into GTK menu models, and holds the table that ties standard
 * roles to application actions and keys. One recursive builder serves both the menu bar and
 * context menus: the caller passes a callback that creates an action for each item without a role,
 * while items with a role point at the shared "app." actions. Accelerators are translated to GTK's
 * syntax on the way, and a second function reduces them to one spelling so that keys can be
 * compared. Context menus keep their actions and the open popover on the anchor widget, so a new
 * popup there replaces the previous one.
 */
#include "kiln/gtk/gtk_menus.h"

#include "kiln/gtk/signal.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velto::kiln::gtk {

namespace {

// Key names of the portable accelerator syntax → GDK key names.
std::string gdk_key_name(const std::string& key) {
    static const std::map<std::string, std::string> named = {
        {"Backspace", "BackSpace"},
        {"Enter", "Return"},
        {"Return", "Return"},
        {"Escape", "Escape"},
        {"Esc", "Escape"},
        {"Space", "space"},
        {"Delete", "Delete"},
        {"Insert", "Insert"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "Page_Up"},
        {"PageDown", "Page_Down"},
        {"Up", "Up"},
        {"Down", "Down"},
        {"Left", "Left"},
        {"Right", "Right"},
        {"Plus", "plus"},
        {"Tab", "Tab"},
    };
    if (auto it = named.find(key); it != named.end())
        return it->second;
    // A single character goes through its key value, since GDK names punctuation by word: "+"
    // becomes "plus", while "s" stays "s".
    if (key.size() == 1) {
        const char* name = gdk_keyval_name(gdk_unicode_to_keyval(static_cast<guint32>(key[0])));
        return name ? name : "";
    }
    return key; // F1..F12
}

// Services, Hide Others and Show All have no entry. Hide maps to minimising every window.
constexpr RoleAction role_table[] = {
    {MenuRole::About, "kiln-about", nullptr, nullptr},
    {MenuRole::Hide, "kiln-hide", nullptr, nullptr},
    {MenuRole::Quit, "kiln-quit", "<Control>q", nullptr},
    {MenuRole::CloseWindow, "kiln-close-window", "<Control>w", nullptr},
    {MenuRole::Undo, "kiln-undo", nullptr, "<Control>z"},
    {MenuRole::Redo, "kiln-redo", nullptr, "<Control><Shift>z"},
    {MenuRole::Cut, "kiln-cut", nullptr, "<Control>x"},
    {MenuRole::Copy, "kiln-copy", nullptr, "<Control>c"},
    {MenuRole::Paste, "kiln-paste", nullptr, "<Control>v"},
    {MenuRole::SelectAll, "kiln-select-all", nullptr, "<Control>a"},
    {MenuRole::Fullscreen, "kiln-fullscreen", "F11", nullptr},
    {MenuRole::Minimize, "kiln-minimize", nullptr, nullptr},
    {MenuRole::Zoom, "kiln-zoom", nullptr, nullptr},
    // Their keys are bound by install_browser_accels (several keys each).
    {MenuRole::Reload, "kiln-reload", nullptr, nullptr},
    {MenuRole::ForceReload, "kiln-force-reload", nullptr, nullptr},
    {MenuRole::Find, "kiln-find", nullptr, nullptr},
    {MenuRole::Print, "kiln-print", nullptr, nullptr},
    // Bound by install_zoom_accels (several keys each); the first is shown.
    {MenuRole::ZoomIn, "kiln-zoom-in", nullptr, "<Control>plus"},
    {MenuRole::ZoomOut, "kiln-zoom-out", nullptr, "<Control>minus"},
    {MenuRole::ActualSize, "kiln-actual-size", nullptr, "<Control>0"},
    {MenuRole::ForgetPermissions, "kiln-forget-permissions", nullptr, nullptr},
};

// The group name is also the prefix of every action name a context menu item carries, so the two
// must match for an item to find its action. The other key stores a plain pointer on the anchor
// that holds no reference; the "closed" handler clears it.
constexpr const char* kPopupGroup = "velto-popup";
constexpr const char* kOpenPopover = "velto-popup-open";

// Needed only while the model is built: each action keeps its own copy of the callback and the
// item's id, so nothing refers to the builder afterwards. Numbering can restart at 0 for each
// popup because the whole group is replaced.
struct PopupBuilder {
    GSimpleActionGroup* group;
    ItemActivated activated;
    int next = 0;

    std::string add_item_action(const MenuItem& item) {
        std::string name = "item-" + std::to_string(next++);
        auto fire = [activated = activated, id = item.id] { activated(id); };
        if (item.checked) {
            add_check_action(G_ACTION_MAP(group), name, *item.checked ? Checked::Yes : Checked::No,
                             fire);
        } else {
            GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
            connect<void, GSimpleAction*, GVariant*>(action, "activate",
                                                     [fire](GSimpleAction*, GVariant*) { fire(); });
            g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
            g_object_unref(action);
        }
        // Both branches leave a GSimpleAction in the group, so the enabled state is set in one
        // place. The lookup returns a borrowed pointer, which is not released here.
        GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group), name.c_str());
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), item.enabled);
        return std::string(kPopupGroup) + "." + name;
    }
};

// Where the pointer is, in `anchor`'s coordinates; (0, 0) when the display does not say.
std::pair<double, double> pointer_in(GtkWidget* anchor) {
    GtkNative* native = gtk_widget_get_native(anchor);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(anchor));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    double x = 0;
    double y = 0;
    if (!surface || !pointer || !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr))
        return {0, 0};
    double dx = 0;
    double dy = 0;
    // The device position is relative to the surface, which can be larger than the widget it
    // shows, for example by its shadow. With x = 130 and an offset of 20 the pointer is at 110 in
    // the native widget, and that point is then translated to the anchor.
    gtk_native_get_surface_transform(native, &dx, &dy);
    graphene_point_t in =
        GRAPHENE_POINT_INIT(static_cast<float>(x - dx), static_cast<float>(y - dy));
    graphene_point_t out;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), anchor, &in, &out))
        return {0, 0};
    return {out.x, out.y};
}

} // namespace

std::span<const RoleAction> role_actions() {
    return role_table;
}

// Returns a pointer into the static table, so it stays valid and is not freed. Null means the role
// has no action here, and build_menu then leaves the item out.
const RoleAction* find_role_action(MenuRole role) {
    for (const auto& r : role_table) {
        if (r.role == role)
            return &r;
    }
    return nullptr;
}

// Gives, for example, "<Control><Shift>Page_Up" for primary, shift and "PageUp". Primary and
// control together still add one "<Control>". The result is parsed back before it is returned, so
// a key GTK does not know yields an empty string, which callers treat as no accelerator.
std::string gtk_accelerator(const Accelerator& acc) {
    std::string out;
    // There is no Command key here: the primary modifier is Control.
    if (acc.primary || acc.control)
        out += "<Control>";
    if (acc.shift)
        out += "<Shift>";
    if (acc.alt)
        out += "<Alt>";
    if (acc.super)
        out += "<Super>";
    out += gdk_key_name(acc.key);
    guint key = 0;
    GdkModifierType mods{};
    if (!gtk_accelerator_parse(out.c_str(), &key, &mods) || key == 0)
        return {};
    return out;
}

// Two spellings of the same key must compare equal as strings, so the key is lowercased and GTK
// writes the modifiers in its own order: "<Control>Q" and "<Control>q" give the same name. Text
// that does not parse gives an empty string.
std::string gtk_key_name(const std::string& accel) {
    guint key = 0;
    GdkModifierType mods{};
    if (!gtk_accelerator_parse(accel.c_str(), &key, &mods) || key == 0)
        return {};
    char* name = gtk_accelerator_name(gdk_keyval_to_lower(key), mods);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// The caller owns the returned menu and must release it. Nested submenus are built by recursion
// with the same actions, so their items land in the same action group or application.
GMenu* build_menu(const MenuItem& submenu, const MenuActions& actions) {
    // GMenu has no separator item: separators split a menu into sections.
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    // Empty sections are dropped, so leading, trailing or doubled separators leave no trace: A,
    // separator, separator, B gives two sections, [A] and [B]. The menu keeps its own reference to
    // an appended section, and a fresh one is always left open, which is why one more release
    // follows the last flush.
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& item : submenu.children) {
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            flush();
            break;
        case MenuItem::Kind::Submenu: {
            GMenu* child = build_menu(item, actions);
            g_menu_append_submenu(section, item.text.c_str(), G_MENU_MODEL(child));
            g_object_unref(child);
            break;
        }
        case MenuItem::Kind::Item: {
            std::string action;
            std::string shown;
            if (item.role == MenuRole::None) {
                action = actions.add_item(item);
            } else if (const RoleAction* role = find_role_action(item.role)) {
                action = std::string("app.") + role->action;
                if (actions.show_role_keys && role->shown_accel)
                    shown = role->shown_accel;
            } else {
                break; // a macOS-only role: no GTK counterpart
            }
            // Runs after the role's key is chosen, so an item's own accelerator replaces it. If
            // that accelerator does not translate, the item shows no key at all.
            if (actions.show_item_keys && item.accelerator)
                shown = gtk_accelerator(*item.accelerator);
            GMenuItem* entry = g_menu_item_new(item.text.c_str(), action.c_str());
            // This attribute only displays the key; for the menu bar, binding is done separately
            // on the application.
            if (!shown.empty())
                g_menu_item_set_attribute(entry, "accel", "s", shown.c_str());
            set_item_icon(entry, item);
            g_menu_append_item(section, entry);
            g_object_unref(entry);
            break;
        }
        }
    }
    flush();
    g_object_unref(section);
    return menu;
}

// The boolean state is what makes GTK draw the item with a check mark. A handler on "activate"
// replaces GIO's default toggling, so the handler has to flip the state itself, and it does so
// before the callback runs.
void add_check_action(GActionMap* map, const std::string& name, Checked checked,
                      std::function<void()> activated) {
    GSimpleAction* action = g_simple_action_new_stateful(
        name.c_str(), nullptr, g_variant_new_boolean(checked == Checked::Yes));
    connect<void, GSimpleAction*, GVariant*>(
        action, "activate", [activated = std::move(activated)](GSimpleAction* a, GVariant*) {
            // Shown at once; the page's model follows through the activation.
            GVariant* state = g_action_get_state(G_ACTION(a));
            const bool now = state && g_variant_get_boolean(state);
            if (state)
                g_variant_unref(state);
            g_simple_action_set_state(a, g_variant_new_boolean(!now));
            activated();
        });
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
}

// An item without an icon, or with a zero dimension, is left as it is, since a texture needs a
// positive size. Pixels are four bytes each in tightly packed rows: a 16 by 16 icon has a stride
// of 64 and takes 1024 bytes.
void set_item_icon(GMenuItem* entry, const MenuItem& item) {
    if (!item.icon || item.icon->width == 0 || item.icon->height == 0)
        return;
    const auto& icon = *item.icon;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkTexture* texture =
        gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                               GDK_MEMORY_R8G8B8A8, bytes, icon.width * 4);
    g_bytes_unref(bytes);
    // Menu models carry icons serialised; PNG bytes are a form every reader of them loads.
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    g_object_unref(texture);
    GIcon* gicon = g_bytes_icon_new(png);
    g_bytes_unref(png);
    g_menu_item_set_icon(entry, gicon);
    g_object_unref(gicon);
}

void popup_context_menu(GtkWidget* anchor, const MenuItem& menu,
                        std::optional<std::pair<double, double>> at, ItemActivated activated) {
    // The actions live on the anchor, not on the popover, because an item is activated as the
    // popover closes. Each popup replaces the previous one's actions.
    GSimpleActionGroup* group = g_simple_action_group_new();
    PopupBuilder builder{group, std::move(activated)};
    // Nothing binds a context menu's keys: an item's own accelerator is only shown.
    GMenu* model = build_menu(menu, MenuActions{[&builder](const MenuItem& item) {
                                                    return builder.add_item_action(item);
                                                },
                                                false, true});
    // The model is built first, because building it is what fills the group. Inserting under the
    // same name drops the anchor's previous group, and the anchor then holds the reference that
    // keeps this one alive.
    gtk_widget_insert_action_group(anchor, kPopupGroup, G_ACTION_GROUP(group));
    g_object_unref(group);

    // One context menu at a time: a page that pops up another closes the one still open.
    if (auto* open = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(anchor), kOpenPopover)))
        gtk_popover_popdown(GTK_POPOVER(open));
    GtkWidget* popover =
        gtk_popover_menu_new_from_model_full(G_MENU_MODEL(model), GTK_POPOVER_MENU_NESTED);
    g_object_set_data(G_OBJECT(anchor), kOpenPopover, popover);
    g_object_unref(model);
    gtk_widget_set_parent(popover, anchor);
    gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
    gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
    gtk_widget_set_halign(popover, GTK_ALIGN_START);
    // Without a given position the menu opens at the pointer. The one-pixel rectangle, with no
    // arrow and start alignment, makes the menu hang from that point.
    const auto [x, y] = at.value_or(pointer_in(anchor));
    GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &rect);
    // The comparison matters when an older popover reports its closing after a newer one was
    // recorded: the newer entry must survive.
    connect<void, GtkPopover*>(popover, "closed", [anchor](GtkPopover* closed) {
        if (g_object_get_data(G_OBJECT(anchor), kOpenPopover) == closed)
            g_object_set_data(G_OBJECT(anchor), kOpenPopover, nullptr);
        // Unparented once GTK is done with the click that closed it.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                // The idle source holds its own reference, so the widget is still valid here even
                // if the anchor let go of it first; in that case it has no parent left and there
                // is nothing to undo.
                auto* widget = static_cast<GtkWidget*>(data);
                if (gtk_widget_get_parent(widget))
                    gtk_widget_unparent(widget);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(closed), g_object_unref);
    });
    gtk_popover_popup(GTK_POPOVER(popover));
}

} // namespace velto::kiln::gtk
