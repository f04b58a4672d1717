/*
 * Turns locale names into a short list of dictionary names, in the order given, by cutting,
 * filtering and removing duplicates.
 */
#include "kiln/spelling.h"

#include <algorithm>

namespace velto::kiln {

namespace {

bool is_tag_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::vector<std::string> spell_languages(std::span<const std::string> names) {
    std::vector<std::string> out;
    for (const auto& name : names) {
        if (out.size() >= max_spell_languages)
            break;
        // "de_CH.UTF-8@euro" → "de_CH"
        std::string tag = name.substr(0, name.find_first_of(".@"));
        if (tag.empty() || tag == "C" || tag == "POSIX" || tag.size() > 16 ||
            !std::ranges::all_of(tag, is_tag_char))
            continue;
        const auto underscore = tag.find('_');
        if (underscore == 0)
            continue;
        // With "de_CH" already listed, "de" is dropped; in the order "de", "de_CH" both stay. The
        // underscore in the prefix keeps "de" from matching a longer language code such as
        // "deu_DE".
        if (underscore == std::string::npos) {
            // A bare language after one of its regional forms adds nothing.
            const bool covered = std::ranges::any_of(out, [&](const std::string& have) {
                return have.size() > tag.size() && have.starts_with(tag + "_");
            });
            if (covered)
                continue;
        }
        if (std::ranges::find(out, tag) == out.end())
            out.push_back(std::move(tag));
    }
    // Reached also when every name was filtered out, as with "C" alone.
    if (out.empty())
        out.push_back("en_US");
    return out;
}

} // namespace velto::kiln
