#pragma once
// Page zoom: the levels a window steps through, as browsers offer them (30 % to 300 %), and the
// level each window label had when it last changed, kept in one small JSON file in the
// application's data folder so that it comes back after a restart. The file is outside input: it
// is read bounded in size and depth, and a file that is corrupt, or a level that is no number or
// out of range, is ignored (the window then opens at 100 %). Pure functions, any thread; the
// file functions do blocking I/O.

#include "base/error.h"

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace velto::kiln::zoom {

inline constexpr std::array<double, 13> levels = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                  1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
inline constexpr double actual_size = 1.0;

// The next level up (`steps` > 0) or down (< 0) from `current`, by `steps` levels, stopping at
// the ends. A level between two of the table's (a file from elsewhere, rounding) steps to the
// neighbour in the direction asked for, never back to itself.
[[nodiscard]] double step(double current, int steps);

// The table's level nearest to `level`; actual_size for anything that is no finite number.
[[nodiscard]] double nearest(double level);

// By window label.
using SavedLevels = std::map<std::string, double>;

inline constexpr std::size_t max_file_bytes = 4 * 1024;
inline constexpr std::size_t max_windows = 16;
inline constexpr std::string_view file_name = "zoom.json";

// Levels are snapped to the table; entries at 100 % are left out (that is where a window starts
// anyway), so are levels out of the table's range, labels that are empty or too long, and
// entries beyond max_windows. A text that is not the expected JSON object gives no entries.
[[nodiscard]] SavedLevels parse(std::string_view text);
[[nodiscard]] std::string serialize(const SavedLevels& levels);

// The level kept for `label` in `folder`, actual_size when there is none.
[[nodiscard]] double read_level(const std::string& folder, const std::string& label);
// Keeps `level` for `label` beside the other labels' levels; the file is replaced in one step.
Result<void> write_level(const std::string& folder, const std::string& label, double level);

} // namespace velto::kiln::zoom
