// The window icon compiled into the program: GTK finds it by the application's name, and it is the
// Velto mark. Headless: an icon theme and a texture need no display.

#include "config/config.h"
#include "kiln/gtk/window_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace velto::kiln::gtk {
namespace {

// A theme that sees nothing of the machine's icons, so only the compiled-in one can answer.
GtkIconTheme* isolated_theme() {
    // Registers GTK's own resources, which an icon theme reads; with no display (as here) it
    // reports failure and opens nothing, which the theme does not need.
    (void)gtk_init_check();
    GtkIconTheme* theme = gtk_icon_theme_new();
    const char* none[] = {nullptr};
    gtk_icon_theme_set_search_path(theme, none);
    gtk_icon_theme_set_resource_path(theme, none);
    return theme;
}

const std::string icon_name(window_icon_name());

TEST(WindowIcon, IsFoundByTheApplicationsNameOnlyOnceAdded) {
    // The desktop entry's Icon= and the installed hicolor files use the application id; a window
    // icon under another name would leave the window without the entry's icon.
    EXPECT_EQ(icon_name, config::Config::get().identifier);

    GtkIconTheme* theme = isolated_theme();
    EXPECT_FALSE(gtk_icon_theme_has_icon(theme, icon_name.c_str()));
    add_window_icon(theme);
    add_window_icon(theme);
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, icon_name.c_str()));
    char** paths = gtk_icon_theme_get_resource_path(theme);
    EXPECT_EQ(g_strv_length(paths), 1u) << "adding twice must not search the bundle twice";
    g_strfreev(paths);

    // Whatever size a title bar or task switcher asks for, the lookup lands on the bundled image
    // and not on GTK's missing-image stand-in.
    for (int size : {16, 32, 48, 128}) {
        SCOPED_TRACE(size);
        GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(
            theme, icon_name.c_str(), nullptr, size, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags{});
        ASSERT_NE(icon, nullptr);
        GFile* file = gtk_icon_paintable_get_file(icon);
        ASSERT_NE(file, nullptr);
        char* uri = g_file_get_uri(file);
        EXPECT_EQ(std::string(uri),
                  "resource:///velto/kiln/icons/32x32/apps/" + icon_name + ".png");
        g_free(uri);
        g_object_unref(file);
        g_object_unref(icon);
    }
    g_object_unref(theme);
}

TEST(WindowIcon, IsThe32PixelVeltoMark) {
    GtkIconTheme* theme = isolated_theme();
    add_window_icon(theme); // registers the bundle with GLib
    g_object_unref(theme);
    GError* error = nullptr;
    const std::string path = "/velto/kiln/icons/32x32/apps/" + icon_name + ".png";
    GBytes* png = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    ASSERT_NE(png, nullptr) << error->message;
    GdkTexture* texture = gdk_texture_new_from_bytes(png, &error);
    g_bytes_unref(png);
    ASSERT_NE(texture, nullptr) << error->message;
    ASSERT_EQ(gdk_texture_get_width(texture), 32);
    ASSERT_EQ(gdk_texture_get_height(texture), 32);

    // Cairo's ARGB32 order in native (little-endian) bytes: B, G, R, A, premultiplied.
    std::vector<std::uint8_t> pixels(32 * 32 * 4);
    gdk_texture_download(texture, pixels.data(), 32 * 4);
    g_object_unref(texture);
    struct Row {
        int x, y;
        std::array<int, 4> rgba;
        const char* where;
    };
    const Row rows[] = {
        {0, 0, {0, 0, 0, 0}, "margin around the tile: transparent"},
        {4, 4, {0, 0, 0, 0}, "outside the rounded top-left corner"},
        {27, 4, {0, 0, 0, 0}, "outside the rounded top-right corner"},
        {4, 27, {0, 0, 0, 0}, "outside the rounded bottom-left corner"},
        {27, 27, {0x00, 0xb2, 0xa9, 255}, "in the square bottom-right corner: teal"},
        {6, 16, {0x00, 0xb2, 0xa9, 255}, "left of the v: teal"},
        {10, 9, {255, 255, 255, 255}, "left arm of the v: white"},
        {16, 12, {0x00, 0xb2, 0xa9, 255}, "between the arms: teal"},
        {16, 18, {255, 255, 255, 255}, "foot of the v: white"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.where);
        const std::uint8_t* p = &pixels[(row.y * 32 + row.x) * 4];
        const std::array<int, 4> rgba = {p[2], p[1], p[0], p[3]};
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(rgba[c], row.rgba[c], 24) << "channel " << c;
    }
}

} // namespace
} // namespace velto::kiln::gtk
