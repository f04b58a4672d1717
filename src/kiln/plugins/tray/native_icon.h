#pragma once
// One tray icon as the desktop shows it. The tray service keeps what pages ask for; a NativeIcon
// puts it where the desktop's tray host can see it. On Linux that is a StatusNotifierItem on the
// session bus with its menu exported as com.canonical.dbusmenu (sni_gio.cpp, GIO only); tests use
// a recorder of their own.

#include "base/error.h"
#include "kiln/menu.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velto::kiln::tray {

// What the host reports, on the main thread.
struct IconEvents {
    // A click on the icon (`secondary`: the middle button) at screen coordinates.
    std::function<void(bool secondary, int x, int y)> activated;
    // A menu item was picked: the native id its MenuItem carried.
    std::function<void(const std::string& native_id)> menu_item;
    // The host asks the menu for its current items (it is about to show it).
    std::function<std::optional<MenuItem>()> current_menu;
};

class NativeIcon {
public:
    virtual ~NativeIcon() = default;
    // nullptr: no image.
    virtual void set_image(std::shared_ptr<const RgbaImage> image) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_tooltip(const std::string& tooltip) = 0;
    // nullopt: no menu. A Submenu's children are the menu's items.
    virtual void set_menu(std::optional<MenuItem> menu) = 0;
    virtual void set_menu_on_left_click(bool on_left) = 0;
    virtual void set_visible(bool visible) = 0;
};

struct IconState {
    std::string id;
    std::shared_ptr<const RgbaImage> image;
    std::string title;
    std::string tooltip;
    std::optional<MenuItem> menu;
    bool menu_on_left_click = true;
    bool visible = true;
};

// Makes an icon showing `initial`; fails (with the text pages see) when it cannot be shown.
using IconFactory =
    std::function<Result<std::unique_ptr<NativeIcon>>(const IconState& initial, IconEvents)>;

// The StatusNotifierItem icon on the session bus.
[[nodiscard]] Result<std::unique_ptr<NativeIcon>> make_sni_icon(const IconState& initial,
                                                                IconEvents events);

// ARGB32 in network byte order, straight alpha, as StatusNotifierItem's IconPixmap carries it;
// images larger than `max_side` are scaled down (nearest pixel) to fit.
struct ArgbPixmap {
    int width = 0;
    int height = 0;
    std::string bytes;
};
[[nodiscard]] ArgbPixmap to_argb(const RgbaImage& image, std::uint32_t max_side = 256);

// dbusmenu shows '_' as a mnemonic marker: a page's text is shown as written.
[[nodiscard]] std::string escape_mnemonics(const std::string& text);

inline constexpr const char* no_host_error =
    "no system tray is available: no StatusNotifierWatcher is running on the session bus";

} // namespace velto::kiln::tray
