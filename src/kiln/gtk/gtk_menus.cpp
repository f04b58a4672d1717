#include "kiln/gtk/gtk_menus.h"

#include "kiln/gtk/signal.h"

#include <memory>
#include <vector>

namespace velto::kiln::gtk {

namespace {

// The application's role actions (installed by the backend with the menu bar); macOS-only roles
// have none and their items are left out.
const char* role_action(MenuRole role) {
    switch (role) {
    case MenuRole::About:
        return "app.kiln-about";
    case MenuRole::Hide:
        return "app.kiln-hide";
    case MenuRole::Quit:
        return "app.kiln-quit";
    case MenuRole::CloseWindow:
        return "app.kiln-close-window";
    case MenuRole::Undo:
        return "app.kiln-undo";
    case MenuRole::Redo:
        return "app.kiln-redo";
    case MenuRole::Cut:
        return "app.kiln-cut";
    case MenuRole::Copy:
        return "app.kiln-copy";
    case MenuRole::Paste:
        return "app.kiln-paste";
    case MenuRole::SelectAll:
        return "app.kiln-select-all";
    case MenuRole::Fullscreen:
        return "app.kiln-fullscreen";
    case MenuRole::Minimize:
        return "app.kiln-minimize";
    case MenuRole::Zoom:
        return "app.kiln-zoom";
    default:
        return nullptr;
    }
}

constexpr const char* kPopupGroup = "velto-popup";
constexpr const char* kOpenPopover = "velto-popup-open";

struct PopupBuilder {
    GSimpleActionGroup* group;
    ItemActivated activated;
    AcceleratorText accelerator_text;
    int next = 0;

    std::string add_item_action(const MenuItem& item) {
        std::string name = "item-" + std::to_string(next++);
        auto fire = [activated = activated, id = item.id] { activated(id); };
        if (item.checked) {
            add_check_action(G_ACTION_MAP(group), name, *item.checked, fire);
        } else {
            GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
            connect<void, GSimpleAction*, GVariant*>(action, "activate",
                                                     [fire](GSimpleAction*, GVariant*) { fire(); });
            g_action_map_add_action(G_ACTION_MAP(group), G_ACTION(action));
            g_object_unref(action);
        }
        GAction* action = g_action_map_lookup_action(G_ACTION_MAP(group), name.c_str());
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), item.enabled);
        return std::string(kPopupGroup) + "." + name;
    }

    GMenu* build(const MenuItem& submenu) {
        GMenu* menu = g_menu_new();
        GMenu* section = g_menu_new();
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
                GMenu* child = build(item);
                GMenuItem* entry = g_menu_item_new_submenu(item.text.c_str(), G_MENU_MODEL(child));
                g_menu_append_item(section, entry);
                g_object_unref(entry);
                g_object_unref(child);
                break;
            }
            case MenuItem::Kind::Item: {
                std::string action;
                if (item.role == MenuRole::None) {
                    action = add_item_action(item);
                } else if (const char* role = role_action(item.role)) {
                    action = role;
                } else {
                    break;
                }
                GMenuItem* entry = g_menu_item_new(item.text.c_str(), action.c_str());
                if (item.accelerator && accelerator_text) {
                    std::string accel = accelerator_text(*item.accelerator);
                    if (!accel.empty())
                        g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
                }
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
    gtk_native_get_surface_transform(native, &dx, &dy);
    graphene_point_t in =
        GRAPHENE_POINT_INIT(static_cast<float>(x - dx), static_cast<float>(y - dy));
    graphene_point_t out;
    if (!gtk_widget_compute_point(GTK_WIDGET(native), anchor, &in, &out))
        return {0, 0};
    return {out.x, out.y};
}

} // namespace

void add_check_action(GActionMap* map, const std::string& name, bool checked,
                      std::function<void()> activated) {
    GSimpleAction* action =
        g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(checked));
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
                        std::optional<std::pair<double, double>> at, ItemActivated activated,
                        AcceleratorText accelerator_text) {
    // The actions live on the anchor, not on the popover, because an item is activated as the
    // popover closes. Each popup replaces the previous one's actions.
    GSimpleActionGroup* group = g_simple_action_group_new();
    PopupBuilder builder{group, std::move(activated), accelerator_text};
    GMenu* model = builder.build(menu);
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
    const auto [x, y] = at.value_or(pointer_in(anchor));
    GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_popover_set_pointing_to(GTK_POPOVER(popover), &rect);
    connect<void, GtkPopover*>(popover, "closed", [anchor](GtkPopover* closed) {
        if (g_object_get_data(G_OBJECT(anchor), kOpenPopover) == closed)
            g_object_set_data(G_OBJECT(anchor), kOpenPopover, nullptr);
        // Unparented once GTK is done with the click that closed it.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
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
