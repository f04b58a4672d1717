// The StatusNotifierItem and its dbusmenu, by hand on GDBus.
//
// Every icon has a private connection to the session bus, so it has a bus name of its own: the
// item sits at the usual path /StatusNotifierItem, its menu at /MenuBar on the same name, and
// removing the icon is closing that connection, which every tray host sees as the item leaving.
// libdbusmenu-glib's server cannot go with it: it exports on the shared session connection only,
// so the host would look for the menu on a name that does not hold it.

#include "kiln/plugins/tray/native_icon.h"

#include "kiln/plugins/image/image.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace velto::kiln::tray {

// Returns an empty pixmap (width 0) when a side is zero or the buffer is not exactly width *
// height * 4 bytes, so the copy loop below can index the source without further checks. pixmaps()
// tests the width to leave such an image out.
ArgbPixmap to_argb(const RgbaImage& image, std::uint32_t max_side) {
    ArgbPixmap out;
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return out;
    std::uint32_t w = image.width;
    std::uint32_t h = image.height;
    if (w > max_side || h > max_side) {
        // One factor for both sides keeps the proportions: 512x256 with a limit of 256 gives 0.5
        // and so 256x128. Fractions are cut off, and the floor of 1 keeps a thin image from
        // vanishing: 1000x1 would otherwise come out with height 0.
        const double scale = double(max_side) / double(std::max(w, h));
        w = std::max<std::uint32_t>(1, std::uint32_t(w * scale));
        h = std::max<std::uint32_t>(1, std::uint32_t(h * scale));
    }
    out.width = int(w);
    out.height = int(h);
    out.bytes.resize(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Nearest source row, multiplied in 64 bits so that large sides cannot overflow. With 256
        // rows scaled to 128, row 64 reads source row 128. As y is below h, the result stays below
        // image.height; the columns work the same way.
        const std::uint32_t sy = std::uint32_t(std::uint64_t(y) * image.height / h);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t sx = std::uint32_t(std::uint64_t(x) * image.width / w);
            const auto* p = &image.rgba[(std::size_t(sy) * image.width + sx) * 4];
            auto* q = &out.bytes[(std::size_t(y) * w + x) * 4];
            // RGBA becomes ARGB by moving alpha to the front: the bytes 10, 20, 30, 255 are
            // written as 255, 10, 20, 30. Writing single bytes gives network order whatever the
            // machine's own byte order.
            q[0] = char(p[3]);
            q[1] = char(p[0]);
            q[2] = char(p[1]);
            q[3] = char(p[2]);
        }
    }
    return out;
}

// Doubles each underscore, so "my_file" becomes "my__file", which a dbusmenu host shows with one
// underscore and no mnemonic.
std::string escape_mnemonics(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '_')
            out += '_';
    }
    return out;
}

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves as both the bus name to look for and the interface name of the registration call.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this description before item_call and
// item_get run. The argument types here must therefore agree with the format strings there, and
// each property's type with the value returned for it.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/><signal name="NewToolTip"/><signal name="NewMenu"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
 </interface>
</node>)xml";

// The same contract for the menu: a changed argument type here needs the matching format string
// changed in menu_call, and a new method needs a branch there or callers get the unknown-method
// error.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <method name="GetLayout"><arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/><arg type="a(ia{sv})" name="properties" direction="out"/></method>
  <method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/></method>
  <method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/><arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/></method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
 </interface>
</node>)xml";

// Gives null when the XML does not parse. start() uses the result without a check, so both
// literals above must stay well formed.
GDBusNodeInfo* node_info(const char* xml) {
    return g_dbus_node_info_new_for_xml(xml, nullptr);
}

// One entry of the exported menu: id 0 is the root, the others are numbered depth first.
struct Entry {
    MenuItem item; // without its children
    // Ids of the direct children in display order; an id is an index into the same entry vector.
    std::vector<gint32> children;
};

// Menus deeper or larger than this are cut (a page can share one submenu among many parents).
constexpr std::size_t kMaxMenuDepth = 16;
// The count includes the root, so at most 4095 items are exported.
constexpr std::size_t kMaxMenuEntries = 4096;

// Appends the children of `item` below the entry `parent`, which must already be in `out`. For a
// menu of A, Sub (B, C) and D, the ids are A 1, Sub 2, B 3, C 4 and D 5; the root lists 1, 2, 5
// and entry 2 lists 3, 4. A call at depth 16 still adds its items but descends no further, so a
// submenu there is exported without children.
void flatten(const MenuItem& item, std::vector<Entry>& out, gint32 parent, std::size_t depth) {
    for (const auto& child : item.children) {
        if (out.size() >= kMaxMenuEntries)
            return;
        // The id is the index the entry is about to get, so it must be taken before the push.
        const auto id = gint32(out.size());
        Entry entry;
        entry.item = child;
        entry.item.children.clear();
        out.push_back(std::move(entry));
        // The parent is looked up by index after the push, because growing the vector may move its
        // entries and would leave an earlier reference dangling.
        out[std::size_t(parent)].children.push_back(id);
        if (child.kind == MenuItem::Kind::Submenu && depth < kMaxMenuDepth)
            flatten(child, out, id, depth + 1);
    }
}

// One exported icon. m_state holds what the host reads as item properties, and m_entries is the
// flattened menu it reads through dbusmenu. Setters change the state first and then emit a signal;
// calls from the host arrive in the static handlers, which get the object back from their user
// data. Construction touches no bus: start() must succeed before the icon can be seen.
class SniIcon final : public NativeIcon {
public:
    SniIcon(const IconState& initial, IconEvents events)
        : m_state(initial), m_events(std::move(events)) {
        // Creates the root entry even without a menu, so id 0 is valid from here on.
        rebuild_menu();
    }

    ~SniIcon() override {
        // The watch and both registrations hold a raw pointer to this object, so they are removed
        // before it goes. Each handle is zero or null if start() did not get that far, which lets
        // a half-started icon be destroyed too.
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        if (m_connection) {
            if (m_item_reg)
                g_dbus_connection_unregister_object(m_connection, m_item_reg);
            if (m_menu_reg)
                g_dbus_connection_unregister_object(m_connection, m_menu_reg);
            // Closing drops the bus name: the watcher and the host forget the item.
            g_dbus_connection_close(m_connection, nullptr, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }

    // Connects, checks for a watcher, exports both objects, picks a name and only then watches for
    // the watcher. Exporting comes before registration because a host may read the item as soon as
    // it hears of it. The bus calls here are synchronous and can block the caller. On failure
    // nothing is undone here; the destructor does that.
    Result<void> start() {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return make_error(std::string(no_host_error) + " (" + text + ")");
        }
        // A connection of its own rather than the shared one from g_bus_get. The message-bus flag
        // makes GDBus introduce itself to the bus daemon, which is what gives the connection its
        // unique name.
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!m_connection) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return make_error(std::string(no_host_error) + " (" + text + ")");
        }
        // With exit-on-close set, GDBus would end the process when the bus goes away; losing the
        // tray must not do that.
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
        if (!watcher_present())
            return make_error(no_host_error);

        // Parsed on the first start and kept for the life of the process, so later icons share the
        // descriptions and handler tables. What differs per icon is the user data passed at
        // registration.
        static GDBusNodeInfo* item_info = node_info(kItemXml);
        static GDBusNodeInfo* menu_info = node_info(kMenuXml);
        static const GDBusInterfaceVTable item_vtable = {
            &SniIcon::item_call, &SniIcon::item_get, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable = {
            &SniIcon::menu_call, &SniIcon::menu_get, nullptr, {}};
        // Zero means failure. The menu is only tried once the item is registered, so `error` holds
        // at most one error when it is read below.
        m_item_reg = g_dbus_connection_register_object(
            m_connection, kItemPath, item_info->interfaces[0], &item_vtable, this, nullptr, &error);
        if (m_item_reg)
            m_menu_reg =
                g_dbus_connection_register_object(m_connection, kMenuPath, menu_info->interfaces[0],
                                                  &menu_vtable, this, nullptr, &error);
        if (!m_item_reg || !m_menu_reg) {
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return make_error("the tray icon could not be exported: " + text);
        }
        // A well-known name in the form hosts expect; the unique name would do for most.
        static std::atomic<unsigned> counter{0};
        // The counter is shared by the whole process, so two icons of process 1234 ask for names
        // ending in -1234-1 and -1234-2.
        m_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                 std::to_string(++counter);
        // Stays 0 when the call fails or times out, so that case falls back to the unique name
        // just as a refused request does.
        guint32 owned = 0;
        if (GVariant* reply = g_dbus_connection_call_sync(
                m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", m_name.c_str(), 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr)) {
            g_variant_get(reply, "(u)", &owned);
            g_variant_unref(reply);
        }
        if (owned != 1) // not the primary owner: the unique name then
            m_name = g_dbus_connection_get_unique_name(m_connection);
        // Registers now (the watcher is there) and again whenever a watcher (re)appears.
        m_watch =
            g_bus_watch_name_on_connection(m_connection, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           &SniIcon::watcher_appeared, nullptr, this, nullptr);
        return {};
    }

    // The signal carries no pixels: a host that hears it reads IconPixmap again, so the state must
    // be changed before the signal goes out. The title and tooltip setters follow the same order.
    void set_image(std::shared_ptr<const RgbaImage> image) override {
        m_state.image = std::move(image);
        emit_item("NewIcon");
    }
    void set_title(const std::string& title) override {
        m_state.title = title;
        emit_item("NewTitle");
    }
    void set_tooltip(const std::string& tooltip) override {
        m_state.tooltip = tooltip;
        emit_item("NewToolTip");
    }
    void set_menu(std::optional<MenuItem> menu) override {
        m_state.menu = std::move(menu);
        // Rebuilding first raises the revision, so the signal that follows announces the new
        // layout and a GetLayout in answer to it finds the new entries.
        rebuild_menu();
        layout_updated();
    }
    // The interface declares no signal for ItemIsMenu, so the host sees the change when it next
    // reads that property.
    void set_menu_on_left_click(bool on_left) override { m_state.menu_on_left_click = on_left; }
    // NewStatus carries the new status as its argument, unlike the signals sent through emit_item,
    // so it is emitted here directly.
    void set_visible(bool visible) override {
        m_state.visible = visible;
        if (m_connection && m_item_reg)
            g_dbus_connection_emit_signal(m_connection, nullptr, kItemPath,
                                          "org.kde.StatusNotifierItem", "NewStatus",
                                          g_variant_new("(s)", status()), nullptr);
    }

private:
    // Asks the bus daemon whether anyone owns the watcher's name. A failed call, or no answer
    // within two seconds, counts as no watcher.
    bool watcher_present() {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!reply)
            return false;
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        return has;
    }

    // Runs once when the watch finds a watcher and again after a watcher restarts, which has
    // forgotten its items. The call is sent without waiting, and its outcome is ignored. `data` is
    // still alive here because the destructor removes the watch first.
    static void watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*,
                                 gpointer data) {
        auto* self = static_cast<SniIcon*>(data);
        g_dbus_connection_call(connection, kWatcher, "/StatusNotifierWatcher", kWatcher,
                               "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->m_name.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    }

    // A hidden icon stays registered and reports Passive, which leaves it to the host to hide it;
    // showing it again needs no new registration.
    const char* status() const { return m_state.visible ? "Active" : "Passive"; }

    // Does nothing until the item is exported, so the setters may also be called on an icon that
    // has not started.
    void emit_item(const char* signal) {
        if (m_connection && m_item_reg)
            g_dbus_connection_emit_signal(m_connection, nullptr, kItemPath,
                                          "org.kde.StatusNotifierItem", signal, nullptr, nullptr);
    }

    // An array with one pixmap, or an empty one when there is no image or to_argb rejects it. The
    // array type is given up front because an empty builder has no element to infer it from.
    GVariant* pixmaps() const {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        if (m_state.image) {
            auto pixmap = to_argb(*m_state.image);
            if (pixmap.width > 0) {
                // The bytes are copied into the variant, so the local pixmap may go out of scope.
                GVariant* bytes = g_variant_new_fixed_array(
                    G_VARIANT_TYPE_BYTE, pixmap.bytes.data(), pixmap.bytes.size(), 1);
                g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
            }
        }
        return g_variant_builder_end(&builder);
    }

    // Answers property reads from the current state, with nothing cached. The fallback at the end
    // is a string, so a property of another type needs a branch of its own above it.
    static GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer data) {
        auto* self = static_cast<SniIcon*>(data);
        const auto& s = self->m_state;
        const std::string_view n(name);
        if (n == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (n == "Id")
            return g_variant_new_string(s.id.c_str());
        if (n == "Title")
            return g_variant_new_string(s.title.c_str());
        if (n == "Status")
            return g_variant_new_string(self->status());
        if (n == "WindowId")
            return g_variant_new_int32(0);
        if (n == "IconPixmap")
            return self->pixmaps();
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        // Hosts get the tooltip in the title field of the structure, with icon and body left
        // empty. An empty tooltip falls back to the icon's title.
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 s.tooltip.empty() ? s.title.c_str() : s.tooltip.c_str(), "");
        // True tells the host that a click should open the menu rather than call Activate. Without
        // a menu it stays false, so left clicks still arrive as Activate even though
        // menu_on_left_click defaults to true.
        if (n == "ItemIsMenu")
            return g_variant_new_boolean(s.menu_on_left_click && s.menu.has_value());
        if (n == "Menu")
            return g_variant_new_object_path(kMenuPath);
        return g_variant_new_string(""); // the icon names: none, the pixmap is the icon
    }

    // Each method declared for the item gets an empty reply, including those that do nothing here,
    // so no caller is left waiting for a timeout.
    static void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                          gpointer data) {
        auto* self = static_cast<SniIcon*>(data);
        const std::string_view m(method);
        if (m == "Activate" || m == "SecondaryActivate") {
            gint32 x = 0;
            gint32 y = 0;
            g_variant_get(params, "(ii)", &x, &y);
            // Replies before running the callback, so the host does not wait for the program's own
            // handling of the click.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (self->m_events.activated)
                self->m_events.activated(m == "SecondaryActivate", x, y);
            return;
        }
        // ContextMenu: hosts that show dbusmenus do it themselves; Scroll: nothing to do.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // ---- dbusmenu ---------------------------------------------------------------------------

    void rebuild_menu() {
        // Entry 0 stands for the menu as a whole. Only the children of m_state.menu are exported,
        // not its own text or state; without a menu the root simply has no children.
        std::vector<Entry> entries(1);
        entries[0].item.kind = MenuItem::Kind::Submenu;
        if (m_state.menu)
            flatten(*m_state.menu, entries, 0, 0);
        m_entries = std::move(entries);
        // Hosts compare revisions to tell whether their copy is out of date, so each replacement
        // of m_entries must raise it.
        ++m_revision;
    }

    void layout_updated() {
        if (m_connection && m_menu_reg)
            g_dbus_connection_emit_signal(m_connection, nullptr, kMenuPath,
                                          "com.canonical.dbusmenu", "LayoutUpdated",
                                          g_variant_new("(ui)", m_revision, 0), nullptr);
    }

    // Builds the dbusmenu properties of one entry; the caller must have checked the id with
    // valid(). Properties left out take the protocol's defaults, which is why the root and
    // separators send just one. The result is a floating reference that the enclosing variant
    // takes over.
    GVariant* properties(gint32 id) const {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        const auto& entry = m_entries[std::size_t(id)];
        const auto& item = entry.item;
        if (id == 0) {
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
            return g_variant_builder_end(&b);
        }
        if (item.kind == MenuItem::Kind::Separator) {
            g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
            return g_variant_builder_end(&b);
        }
        g_variant_builder_add(&b, "{sv}", "label",
                              g_variant_new_string(escape_mnemonics(item.text).c_str()));
        g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
        if (item.kind == MenuItem::Kind::Submenu)
            g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
        // `checked` is optional: unset means a plain item with no toggle, while false is still
        // sent, as an unticked checkmark with state 0.
        if (item.checked) {
            g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(*item.checked));
        }
        if (item.icon) {
            // A failed or empty encoding only drops the icon; the item itself is still shown.
            if (auto png = image::encode_png(*item.icon); png && !png->empty())
                g_variant_builder_add(
                    &b, "{sv}", "icon-data",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png->data(), png->size(), 1));
        }
        return g_variant_builder_end(&b);
    }

    // Builds the (id, properties, children) tree for one entry. Depth 0 gives no children, a
    // positive depth that many levels, and a negative one the whole subtree. With depth 1 on the
    // root, each top-level item is built with depth 0 and so comes without its own children. The
    // recursion ends because flatten() only gives an entry children with higher ids.
    GVariant* layout(gint32 id, gint32 depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (depth != 0) {
            for (gint32 child : m_entries[std::size_t(id)].children)
                g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1));
        }
        return g_variant_new("(i@a{sv}av)", id, properties(id), &children);
    }

    // Ids come from the host and may belong to an earlier, longer menu, so they are checked before
    // any indexing.
    bool valid(gint32 id) const { return id >= 0 && std::size_t(id) < m_entries.size(); }

    // Translates the numeric dbusmenu id into the string id the item carried. The root, unknown
    // ids, separators, submenus, disabled items and items without an id are ignored, whatever the
    // host sends.
    void clicked(gint32 id) {
        if (!valid(id) || id == 0)
            return;
        const auto& item = m_entries[std::size_t(id)].item;
        if (item.kind == MenuItem::Kind::Item && item.enabled && !item.id.empty() &&
            m_events.menu_item)
            m_events.menu_item(item.id);
    }

    // Before the host shows the menu: the page may have changed its items since.
    bool refresh() {
        if (!m_events.current_menu)
            return false;
        // Flattened into a separate vector so that the old entries remain for the comparison. No
        // current menu gives just the root, which empties the exported one.
        auto now = m_events.current_menu();
        std::vector<Entry> entries(1);
        entries[0].item.kind = MenuItem::Kind::Submenu;
        if (now)
            flatten(*now, entries, 0, 0);
        // The size check comes first and keeps the loop within both vectors. Since the ids are
        // positions, equal child lists together with equal items mean the same tree.
        bool same = entries.size() == m_entries.size();
        for (std::size_t i = 0; same && i < entries.size(); ++i) {
            const auto& a = entries[i].item;
            const auto& b = m_entries[i].item;
            same = a.kind == b.kind && a.text == b.text && a.id == b.id && a.enabled == b.enabled &&
                   a.checked == b.checked && a.icon == b.icon &&
                   entries[i].children == m_entries[i].children;
        }
        // An unchanged menu keeps its revision and sends no signal, so the host can go on using
        // the layout it has.
        if (same)
            return false;
        m_state.menu = std::move(now);
        m_entries = std::move(entries);
        ++m_revision;
        layout_updated();
        return true;
    }

    static GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer) {
        const std::string_view n(name);
        if (n == "Version")
            return g_variant_new_uint32(3);
        if (n == "TextDirection")
            return g_variant_new_string("ltr");
        if (n == "Status")
            return g_variant_new_string("normal");
        // Only IconThemePath is left, which is declared as a string array, so the fallback is an
        // empty array and not a string.
        return g_variant_new_strv(nullptr, 0);
    }

    // Dispatches dbusmenu calls. Each branch must answer the invocation exactly once, with a value
    // or an error; returning the reply gives up the invocation.
    static void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                          gpointer data) {
        auto* self = static_cast<SniIcon*>(data);
        const std::string_view m(method);
        if (m == "GetLayout") {
            gint32 parent = 0;
            gint32 depth = -1;
            // The null skips the list of wanted property names: entries are sent with their full
            // set.
            g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
            if (!self->valid(parent)) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                      G_DBUS_ERROR_INVALID_ARGS, "unknown id");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u@(ia{sv}av))", self->m_revision, self->layout(parent, depth)));
        } else if (m == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(params, "(ai@as)", &ids, nullptr);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            std::size_t n = 0;
            // The host chooses the list and may repeat ids, so the count is capped as well.
            // Unknown ids are left out of the reply instead of failing the whole call.
            while (g_variant_iter_loop(ids, "i", &id) && n++ < kMaxMenuEntries) {
                if (self->valid(id))
                    g_variant_builder_add(&b, "(i@a{sv})", id, self->properties(id));
            }
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            GVariant* value = nullptr;
            if (self->valid(id)) {
                // Builds the full set and picks one name from it. The set is still floating, so it
                // is sunk before being released; the looked-up value has a reference of its own
                // and outlives it.
                GVariant* props = self->properties(id);
                value = g_variant_lookup_value(props, name, nullptr);
                g_variant_unref(g_variant_ref_sink(props));
            }
            // Covers both an unknown id and a property the entry does not send, such as the label
            // of a separator.
            if (!value) {
                g_dbus_method_invocation_return_error(
                    invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            // The reply took its own reference, so the one from the lookup is released here.
            g_variant_unref(value);
        } else if (m == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
            // `event` borrows its text from the parameters, so it is compared before the reply
            // gives up the invocation.
            const bool is_click = std::string_view(event) == "clicked";
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (is_click)
                self->clicked(id);
        } else if (m == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(params, "(a(isvu))", &events);
            // Clicks are collected first and run after the reply, in the order they came. At most
            // 64 events of a group are looked at.
            std::vector<gint32> clicked;
            gint32 id = 0;
            const gchar* event = nullptr;
            std::size_t n = 0;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr) &&
                   n++ < 64) {
                if (std::string_view(event) == "clicked")
                    clicked.push_back(id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
            for (auto c : clicked)
                self->clicked(c);
        } else if (m == "AboutToShow") {
            gint32 id = 0;
            g_variant_get(params, "(i)", &id);
            // Only the root triggers a refresh, because that already covers the whole tree; a
            // submenu about to open gets false.
            const bool update = id == 0 && self->refresh();
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", update));
        } else if (m == "AboutToShowGroup") {
            // Refreshes whatever ids were asked for, and reports a change as id 0, the root, so
            // that the host reloads the whole menu.
            const bool update = self->refresh();
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
            if (update)
                g_variant_builder_add(&b, "i", 0);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&b),
                                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
        }
    }

    IconState m_state;
    IconEvents m_events;
    // Null until start() has connected; signals are held back while it is.
    GDBusConnection* m_connection = nullptr;
    guint m_item_reg = 0;
    guint m_menu_reg = 0;
    guint m_watch = 0;
    // The name given to the watcher: the well-known one if it was granted, else the connection's
    // unique name.
    std::string m_name;
    // Indexed by dbusmenu id and never empty, as entry 0 is the root.
    std::vector<Entry> m_entries;
    guint32 m_revision = 0;
};

} // namespace

// When start() fails, leaving this function destroys the icon, and its destructor takes back
// whatever had already been registered or connected. The caller gets only the error text.
Result<std::unique_ptr<NativeIcon>> make_sni_icon(const IconState& initial, IconEvents events) {
    auto icon = std::make_unique<SniIcon>(initial, std::move(events));
    if (auto started = icon->start(); !started)
        return make_error(started.error().message());
    return std::unique_ptr<NativeIcon>(std::move(icon));
}

} // namespace velto::kiln::tray
