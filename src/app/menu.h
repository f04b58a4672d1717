#pragma once
// The application menu: the shell's standard menu (application, File, Edit, View, Window, Help)
// with the browser items of browser_menu.h added to its submenus and the program's own "Go"
// submenu appended last, holding Back and Forward; and the menu-event handler that moves the
// `main` web view through its history.
//
// Both run on the main thread, in the setup step and from the event loop. The program keeps no
// menu state: the items are never disabled or changed afterwards.

#include "base/error.h"
#include "kiln/app_handle.h"
#include "kiln/menu.h"

#include <optional>
#include <string>
#include <string_view>

namespace velto::app {

inline constexpr std::string_view nav_back_id = "nav-back";
inline constexpr std::string_view nav_forward_id = "nav-forward";

// Where a Go item moves the `main` web view through its history.
enum class HistoryStep { Back, Forward };

// The whole menu bar; the first failing step's error.
[[nodiscard]] Result<kiln::Menu> build_app_menu(std::string_view product_name,
                                                std::string_view version);
// Builds the menu and installs it as the application's menu bar.
[[nodiscard]] Result<void> install_app_menu(kiln::AppHandle app);

// The step a menu id selects: the ids are compared byte for byte; nullopt for any other id.
[[nodiscard]] std::optional<HistoryStep> history_step(std::string_view id);

// The menu-event handler: with no `main` window every event is dropped; otherwise the window
// takes the selected step without waiting, and any failure is ignored.
void handle_menu_event(const kiln::AppHandle& app, const std::string& id);
void register_menu_handler(const kiln::AppHandle& app);

} // namespace velto::app
