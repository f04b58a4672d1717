// The update prompt's text: which template, and the version in its normalised form.

#include "lib/update_flow.h"
#include "update_service/updater.h"

#include <gtest/gtest.h>

namespace velto::app {
namespace {

// Builds an offer from each row and compares the entire prompt, so the blank lines around the
// notes count too. Absent and empty notes share the one-line text.
TEST(UpdatePrompt, TemplateFollowsTheNotes) {
    struct Row {
        const char* name;
        const char* version;
        std::optional<std::string> notes;
        const char* text;
    };
    // In the last row the notes' own newline joins the two that precede the question, which makes
    // three in a row.
    const Row rows[] = {
        {"no notes", "1.4.0", std::nullopt,
         "Velto Desktop 1.4.0 is available. Download and install now?"},
        {"empty notes", "1.4.0", "", "Velto Desktop 1.4.0 is available. Download and install now?"},
        {"one line", "1.4.0", "Faster start-up.",
         "Velto Desktop 1.4.0 is available.\n\nFaster start-up.\n\nDownload and install now?"},
        {"blanks count as notes, untrimmed", "1.4.0", " \n",
         "Velto Desktop 1.4.0 is available.\n\n \n\n\nDownload and install now?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        update::UpdateOffer offer;
        // Dereferenced straight away, so each row needs a version that parses.
        offer.version = *update::SemVer::parse(row.version);
        offer.notes = row.notes;
        EXPECT_EQ(update_prompt_text(offer), row.text);
    }
}

} // namespace
} // namespace velto::app
