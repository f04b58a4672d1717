// The spelling languages taken from the user's locale.

#include "kiln/spelling.h"

#include <gtest/gtest.h>

namespace velto::kiln {
namespace {

// Checks spell_languages through one table, where each row gives locale names in order of
// preference and the languages that should come out of them.
TEST(Spelling, LanguagesComeFromTheLocaleInOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> expected;
    };
    // In the first row the encoding is cut off, the repeats and the bare de fall away beside
    // de_CH, and C is no language, which leaves de_CH alone. A bare nl stays because no regional
    // form of it is listed. The fallback appears where no usable name remains.
    const Row rows[] = {
        {"GLib's list for de_CH.UTF-8", {"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "C"}, {"de_CH"}},
        {"LANGUAGE with two languages",
         {"fr_FR.UTF-8", "fr_FR", "fr", "en_GB", "en", "C"},
         {"fr_FR", "en_GB"}},
        {"a bare language with no region", {"nl", "C"}, {"nl"}},
        {"a modifier", {"ca_ES@valencia", "ca_ES", "ca@valencia", "ca", "C"}, {"ca_ES"}},
        {"C locale: the program's own language", {"C"}, {"en_US"}},
        {"POSIX and nothing", {"POSIX"}, {"en_US"}},
        {"empty list", {}, {"en_US"}},
        {"nonsense is skipped", {"../../etc", "", "_US", "en US", "pt_BR"}, {"pt_BR"}},
        {"at most four", {"a_A", "b_B", "c_C", "d_D", "e_E"}, {"a_A", "b_B", "c_C", "d_D"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(spell_languages(row.names), row.expected);
    }
}

} // namespace
} // namespace velto::kiln
