#pragma once
// The languages to check spelling in, from the user's locale. Pure; any thread.

#include <span>
#include <string>
#include <vector>

namespace velto::kiln {

inline constexpr std::size_t max_spell_languages = 4;

// `names` are the locale's language names, most preferred first, as GLib lists them from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG ("de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"). The
// result names dictionaries the way the system's spelling libraries do ("de_CH"): encodings and
// modifiers dropped, "C" and "POSIX" skipped, a bare language kept only when none of its
// regional forms came before, no duplicates, at most max_spell_languages. A locale that names
// no language at all gives American English, the language of the program's own texts.
[[nodiscard]] std::vector<std::string> spell_languages(std::span<const std::string> names);

} // namespace velto::kiln
