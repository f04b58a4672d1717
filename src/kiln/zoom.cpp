/*
 * Moves a zoom level along the fixed table and keeps one level per window label in a file. Levels
 * are snapped by nearest() both when parsed and when written, so what is stored is a table value.
 * The actual size is represented by absence: parse and serialize drop it, write_level erases the
 * label, and read_level falls back to it.
 */
#include "kiln/zoom.h"

#include "base/json.h"
#include "kiln/state_file.h"

#include <algorithm>
#include <cmath>

namespace velto::kiln::zoom {

namespace {

// Two levels closer than this are the same: a level read back from the file, or computed by the
// engine, may differ from the table's in the last bits.
constexpr double same = 0.005;

constexpr std::size_t max_label = 128;

} // namespace

double nearest(double level) {
    // Comparisons with a NaN or infinite distance are all false, so the loop would otherwise
    // return the lowest level.
    if (!std::isfinite(level))
        return actual_size;
    double best = levels.front();
    for (double candidate : levels) {
        // Strict, so a tie keeps the lower level: 2.25 gives 2.0. Values beyond the table end at
        // its nearest end.
        if (std::abs(candidate - level) < std::abs(best - level))
            best = candidate;
    }
    return best;
}

double step(double current, int steps) {
    if (!std::isfinite(current))
        current = actual_size;
    // Clamped first so that a step from outside moves within the table: 5.0 one step down gives
    // 2.5, not 3.0.
    double level = std::clamp(current, levels.front(), levels.back());
    for (; steps > 0; --steps) {
        // The margin keeps a slightly low reading from stepping onto its own level: 1.0999 goes up
        // to 1.25, not 1.1.
        auto up = std::ranges::find_if(levels, [&](double l) { return l > level + same; });
        level = up == levels.end() ? levels.back() : *up;
    }
    for (; steps < 0; ++steps) {
        // Searched from the top, so the first hit is the closest level below.
        auto down = std::ranges::find_if(levels.rbegin(), levels.rend(),
                                         [&](double l) { return l < level - same; });
        level = down == levels.rend() ? levels.front() : *down;
    }
    // Matters when `steps` is 0: no loop runs, and 1.2 comes back as 1.25.
    return nearest(level);
}

SavedLevels parse(std::string_view text) {
    SavedLevels out;
    state_file::for_each_labelled_entry(
        text, "the zoom levels", {max_file_bytes, max_windows, max_label},
        [&](const std::string& label, const nlohmann::json& value) {
            if (!value.is_number())
                return false;
            const double level = value.get<double>();
            // Tested before snapping, which would turn a stray 50 into a valid 3.0.
            if (!std::isfinite(level) || level < levels.front() - same ||
                level > levels.back() + same)
                return false;
            const double snapped = nearest(level);
            if (std::abs(snapped - actual_size) <= same)
                return false;
            return out.emplace(label, snapped).second;
        });
    return out;
}

std::string serialize(const SavedLevels& saved) {
    nlohmann::json all = nlohmann::json::object();
    std::size_t count = 0;
    for (const auto& [label, level] : saved) {
        if (label.empty() || label.size() > max_label)
            continue;
        const double snapped = nearest(level);
        // Skipped before the count, so entries at actual size use up none of the max_windows
        // places.
        if (std::abs(snapped - actual_size) <= same)
            continue;
        if (++count > max_windows)
            break;
        all[label] = snapped;
    }
    return nlohmann::json{{"version", 1}, {"windows", std::move(all)}}.dump(1) + "\n";
}

double read_level(const std::string& folder, const std::string& label) {
    auto text = state_file::read(folder + "/" + std::string(file_name), max_file_bytes);
    if (!text)
        return actual_size;
    auto all = parse(*text);
    auto found = all.find(label);
    return found == all.end() ? actual_size : found->second;
}

Result<void> write_level(const std::string& folder, const std::string& label, double level) {
    SavedLevels all;
    // The file is rewritten whole, so the other labels' levels have to be loaded first.
    if (auto text = state_file::read(folder + "/" + std::string(file_name), max_file_bytes))
        all = parse(*text);
    const double snapped = nearest(level);
    if (std::abs(snapped - actual_size) <= same) {
        all.erase(label);
    } else {
        // Labels of windows long gone must not crowd out this one.
        all.erase(label);
        // Since this label's old entry is already gone, updating one of 16 labels evicts nothing.
        // Eviction follows label order, not age.
        while (all.size() >= max_windows)
            all.erase(all.begin());
        all[label] = snapped;
    }
    return state_file::replace(folder, std::string(file_name), serialize(all));
}

} // namespace velto::kiln::zoom
