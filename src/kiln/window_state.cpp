/*
 * Turns the JSON text of remembered windows into checked records and back, and computes where such
 * a window goes on the monitors present. read_file passes the file's text to parse, which has
 * entry() check each labelled value; write_file goes the other way through serialize. place()
 * touches neither file nor JSON: it picks a work area by overlap(), settles the size, and only
 * then clamps the position, because the clamp depends on the final size.
 */
#include "kiln/window_state.h"

#include "base/json.h"
#include "kiln/state_file.h"

#include <algorithm>

namespace velto::kiln::window_state {

namespace {

// Far beyond any display there is, and small enough that sums of two never overflow an int.
constexpr int max_coordinate = 1'000'000;
constexpr int max_extent = 100'000;

std::optional<int> integer(const nlohmann::json& object, const char* key, int low, int high) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<std::int64_t>();
    // Compared at 64 bits, before the narrowing: 4294967297 cast to int first would become 1 and
    // pass as a width.
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

// Anything but a JSON true, such as 1 or "true", reads as false and does not cost the window its
// entry.
bool flag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<Saved> entry(const nlohmann::json& object) {
    if (!object.is_object())
        return std::nullopt;
    Saved saved;
    auto width = integer(object, "width", 1, max_extent);
    auto height = integer(object, "height", 1, max_extent);
    // The size is mandatory: without both sides the entry is dropped, while a missing position or
    // flag is tolerated.
    if (!width || !height)
        return std::nullopt;
    saved.width = *width;
    saved.height = *height;
    auto x = integer(object, "x", -max_coordinate, max_coordinate);
    auto y = integer(object, "y", -max_coordinate, max_coordinate);
    // Both coordinates or neither; an x without a usable y counts as no position.
    if (x && y) {
        saved.x = *x;
        saved.y = *y;
        saved.has_position = true;
    }
    saved.maximized = flag(object, "maximized");
    saved.fullscreen = flag(object, "fullscreen");
    return saved;
}

// The shared surface in square pixels. A window of 800x600 at (1800, 100) on a 1920x1080 area at
// the origin shares 120 * 600 = 72000. The arithmetic is 64-bit because two sides of 100000
// multiply to more than a 32-bit int holds.
long long overlap(const Area& a, int x, int y, int width, int height) {
    const long long left = std::max(a.x, x);
    const long long top = std::max(a.y, y);
    const long long right =
        std::min(static_cast<long long>(a.x) + a.width, static_cast<long long>(x) + width);
    const long long bottom =
        std::min(static_cast<long long>(a.y) + a.height, static_cast<long long>(y) + height);
    // Needed before multiplying: for rectangles apart on both axes the two negative differences
    // would give a positive product.
    if (right <= left || bottom <= top)
        return 0;
    return (right - left) * (bottom - top);
}

// Keeps [start, start + length) inside [low, low + room) when it fits, else starts at low.
int clamp_span(int start, int length, int low, int room) {
    // Also keeps std::clamp valid, whose upper bound must not lie below its lower one.
    if (length >= room)
        return low;
    // With low 0, room 1920 and length 800, a start of 1800 becomes 1120.
    return std::clamp(start, low, low + room - length);
}

} // namespace

SavedWindows parse(std::string_view text) {
    SavedWindows out;
    state_file::for_each_labelled_entry(text, "the window state",
                                        {max_file_bytes, max_windows, 128},
                                        [&](const std::string& label, const nlohmann::json& value) {
                                            auto saved = entry(value);
                                            // True only for a valid entry under a new label;
                                            // emplace leaves the first record in place on a
                                            // repeat.
                                            return saved && out.emplace(label, *saved).second;
                                        });
    return out;
}

std::string serialize(const SavedWindows& windows) {
    nlohmann::json all = nlohmann::json::object();
    std::size_t count = 0;
    for (const auto& [label, saved] : windows) {
        // The map is sorted, so the labels that stay are the first ones in label order.
        if (++count > max_windows)
            break;
        nlohmann::json one = {{"width", saved.width},
                              {"height", saved.height},
                              {"maximized", saved.maximized},
                              {"fullscreen", saved.fullscreen}};
        // Left out rather than written as 0, which entry() would read back as a real position at
        // the origin.
        if (saved.has_position) {
            one["x"] = saved.x;
            one["y"] = saved.y;
        }
        all[label] = std::move(one);
    }
    return nlohmann::json{{"version", 1}, {"windows", std::move(all)}}.dump(1) + "\n";
}

Placement place(const std::optional<Saved>& saved, std::span<const Area> areas,
                const Sizes& sizes) {
    Placement out;
    out.width = std::max(sizes.width, sizes.min_width);
    out.height = std::max(sizes.height, sizes.min_height);
    if (!saved)
        return out;
    out.maximized = saved->maximized;
    out.fullscreen = saved->fullscreen;

    // The work area the window lands on: the one it overlaps most where it was, else the first.
    const Area* target = nullptr;
    if (saved->has_position) {
        // Starting at 0 with a strict comparison, an area that is merely touched never becomes the
        // target, and a tie goes to the earlier area.
        long long best = 0;
        for (const auto& area : areas) {
            const long long shared = overlap(area, saved->x, saved->y, saved->width, saved->height);
            if (shared > best) {
                best = shared;
                target = &area;
            }
        }
    }
    // Without any overlap the first area still limits the size, but target stays null, so no
    // position is set below.
    const Area* bound = target ? target : (areas.empty() ? nullptr : &areas.front());

    out.width = saved->width;
    out.height = saved->height;
    if (bound && bound->width > 0 && bound->height > 0) {
        out.width = std::min(out.width, bound->width);
        out.height = std::min(out.height, bound->height);
    }
    // The minimum wins over a monitor smaller than it: the window cannot be smaller anyway.
    out.width = std::max(out.width, sizes.min_width);
    out.height = std::max(out.height, sizes.min_height);

    // Clamped with the final size, not the saved one: a 2560 wide window cut to a 1920 wide area
    // starts at that area's left edge.
    if (target) {
        out.position = std::pair{clamp_span(saved->x, out.width, target->x, target->width),
                                 clamp_span(saved->y, out.height, target->y, target->height)};
    }
    return out;
}

SavedWindows read_file(const std::string& folder) {
    auto text = state_file::read(folder + "/" + std::string(file_name), max_file_bytes);
    if (!text)
        return {};
    return parse(*text);
}

// The whole file is replaced, so a label absent from `windows` is forgotten.
Result<void> write_file(const std::string& folder, const SavedWindows& windows) {
    return state_file::replace(folder, std::string(file_name), serialize(windows));
}

} // namespace velto::kiln::window_state
