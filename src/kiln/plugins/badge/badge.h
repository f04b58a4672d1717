#pragma once
// The application's badge: the web's Badging API (navigator.setAppBadge, clearAppBadge) shown on
// the program's launcher entry, where docks and task bars read counts and urgency
// (com.canonical.Unity.LauncherEntry). A kiln plugin named "badge".
//
// Pages reach it through "plugin:badge|set" and "plugin:badge|clear", which the access scope
// grants to the application's own origins only; its page script defines the two navigator
// methods on them. Where no dock listens the signal reaches no one, which is not an error.

#include "kiln/plugin.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto::kiln::badge {

// What the launcher entry shows.
struct LauncherState {
    std::int64_t count = 0;
    bool count_visible = false;
    bool urgent = false; // a badge without a number: the dock's mark for "something new"
    bool operator==(const LauncherState&) const = default;
};

// Counts above this are shown as this; no dock draws more digits.
inline constexpr std::int64_t max_count = 99999;

// setAppBadge(count): a count below 1 (negative ones too) clears the badge; nullopt (no argument)
// sets a flag, which the launcher entry shows as urgency. `count` is what the page sent, whole and
// clamped into [0, max_count].
[[nodiscard]] LauncherState state_for(std::optional<double> count);

// "application://com.velto.desktop.desktop": the desktop file id the dock knows the program by.
[[nodiscard]] std::string launcher_uri(std::string_view identifier);
// A D-Bus object path of the program's own: "/com/velto/desktop/LauncherEntry".
[[nodiscard]] std::string launcher_object_path(std::string_view identifier);

// Sends the launcher entry's state. Called on the main thread.
using LauncherEntry =
    std::function<void(const std::string& uri, const std::string& path, const LauncherState&)>;

// The Update signal on the session bus (a warning is logged once if there is no bus).
[[nodiscard]] LauncherEntry gio_launcher_entry();

inline constexpr const char* plugin_name = "badge";

// The registration: name "badge", the commands "set" and "clear", the page script.
[[nodiscard]] Plugin plugin(LauncherEntry entry = gio_launcher_entry());

} // namespace velto::kiln::badge
