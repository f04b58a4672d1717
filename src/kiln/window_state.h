#pragma once
// Remembered windows: the size, position, maximised and full-screen state of each window label,
// kept in one small JSON file in the application's data folder and applied when the window is
// created again. The file is outside input: it is read bounded in size, and a file that is
// corrupt, or an entry that makes no sense, is ignored (the window then opens as configured).
//
// place() decides where a remembered window goes on the monitors there are now: never below the
// minimum size, never larger than the monitor it lands on, never off-screen. Everything is in
// logical pixels. Pure functions, any thread; the file functions do blocking I/O.

#include "base/error.h"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::kiln::window_state {

struct Saved {
    // The window's size and position while neither maximised nor full screen.
    int x = 0, y = 0, width = 0, height = 0;
    bool has_position = false; // Wayland, for one, never tells a window where it is
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const Saved&) const = default;
};

// By window label.
using SavedWindows = std::map<std::string, Saved>;

inline constexpr std::size_t max_file_bytes = 16 * 1024;
inline constexpr std::size_t max_windows = 16;
inline constexpr std::string_view file_name = "window-state.json";

// Entries with a size or position out of any sensible range are dropped; a text that is not the
// expected JSON object (or too large, or too deep) gives no entries at all.
[[nodiscard]] SavedWindows parse(std::string_view text);
[[nodiscard]] std::string serialize(const SavedWindows& windows);

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

struct Sizes {
    int width = 0, height = 0;         // the configured size, for a first start
    int min_width = 0, min_height = 0; // the configured minimum
};

struct Placement {
    int width = 0, height = 0;
    // Where the window's top-left corner goes; nullopt leaves it to the caller (centring).
    std::optional<std::pair<int, int>> position;
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const Placement&) const = default;
};

// `areas` are the monitors' work areas, the primary one first when there is one. With nothing
// remembered the window gets its configured size and no position. A remembered window keeps
// its size, raised to the minimum and lowered to the work area it lands on (the one it overlaps
// most); a window that overlaps no work area at all gets no position, and so is centred.
[[nodiscard]] Placement place(const std::optional<Saved>& saved, std::span<const Area> areas,
                              const Sizes& sizes);

// The file in `folder`. A missing, unreadable or corrupt file gives no entries.
[[nodiscard]] SavedWindows read_file(const std::string& folder);
// Replaces the file in one step (a temporary file renamed over it), creating the folder.
Result<void> write_file(const std::string& folder, const SavedWindows& windows);

} // namespace velto::kiln::window_state
