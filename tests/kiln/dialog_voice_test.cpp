// Whose words a page's dialog carries: the application's only for a dialog its own frame claimed
// just before raising it; any other names the origin that claimed it, or an embedded page.

#include "kiln/dialog_voice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::kiln {
namespace {

using namespace std::chrono_literals;

// All rows pass the same message and product name, so a difference in the result comes only from
// the origin and the flag. In the application's row the message itself is the heading and the
// detail stays empty. In the other rows the speaker's line fills both title and heading, and the
// message moves down to the detail.
TEST(DialogVoice, Wording) {
    struct Row {
        const char* what;
        // An empty optional means that no claim matched the dialog. It is a different input from
        // the text "null" of an opaque origin, though both must end in the same wording.
        std::optional<std::string> origin;
        bool is_application;
        DialogWording wording;
    };
    const std::vector<Row> rows = {
        {"the application's frame",
         "https://app.velto.io",
         true,
         {"Velto", "Delete this post?", ""}},
        {"another site's frame",
         "https://ads.example:8443",
         false,
         {"https://ads.example:8443 says", "https://ads.example:8443 says", "Delete this post?"}},
        {"nobody claimed it",
         std::nullopt,
         false,
         {"An embedded page says", "An embedded page says", "Delete this post?"}},
        // No origin is not the application's, whatever it is told.
        {"nobody, told it is ours",
         std::nullopt,
         true,
         {"An embedded page says", "An embedded page says", "Delete this post?"}},
        {"an opaque origin",
         "null",
         false,
         {"An embedded page says", "An embedded page says", "Delete this post?"}},
        {"an origin that is no origin",
         "Velto\nhttps://x",
         false,
         {"An embedded page says", "An embedded page says", "Delete this post?"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto got =
            dialog_wording("Delete this post?", row.origin, row.is_application, "Velto");
        EXPECT_EQ(got.title, row.wording.title);
        EXPECT_EQ(got.heading, row.wording.heading);
        EXPECT_EQ(got.detail, row.wording.detail);
    }
}

TEST(DialogVoice, AClaimSpeaksForTheNextDialogOnlyWhenItNamesIt) {
    // Times are handed to claim() and take() as arguments, so no row has to sleep to let a claim
    // grow old.
    const auto t0 = DialogClaims::Clock::time_point{} + 1h;
    const DialogClaim own{ScriptDialogKind::Confirm, "Delete this post?", "https://app.velto.io"};
    struct Row {
        const char* what;
        std::optional<DialogClaim> claim;
        ScriptDialogKind kind;
        std::string message;
        // How long after the claim the dialog comes up. 10 ms is still in time and 5000 ms is too
        // late; the limit between them is not pinned here.
        std::chrono::milliseconds later;
        std::optional<std::string> origin;
    };
    const std::vector<Row> rows = {
        {"the claimed dialog", own, ScriptDialogKind::Confirm, "Delete this post?", 10ms,
         "https://app.velto.io"},
        {"no claim", std::nullopt, ScriptDialogKind::Confirm, "Delete this post?", 10ms,
         std::nullopt},
        {"another message", own, ScriptDialogKind::Confirm, "Password?", 10ms, std::nullopt},
        {"another kind", own, ScriptDialogKind::Prompt, "Delete this post?", 10ms, std::nullopt},
        {"a claim of a dialog never shown", own, ScriptDialogKind::Confirm, "Delete this post?",
         5000ms, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh object for each row, so that no row can be answered from a claim another row
        // left behind.
        DialogClaims claims;
        if (row.claim)
            claims.claim(*row.claim, t0);
        // A mismatch in kind, message or age gives no origin at all, not a partial match. Only in
        // the first row does the second take below show that a claim is used up; in the others it
        // would not have matched anyway.
        EXPECT_EQ(claims.take(row.kind, row.message, t0 + row.later), row.origin);
        // Used up: a second dialog with the same words is nobody's.
        EXPECT_EQ(claims.take(row.kind, row.message, t0 + row.later), std::nullopt);
    }

    // The last claim counts: another frame's claim after the application's takes its place.
    DialogClaims claims;
    claims.claim(own, t0);
    // Both claims name the same kind and message and both are recent, so the origin that comes
    // back tells which of the two was kept.
    claims.claim({ScriptDialogKind::Confirm, "Delete this post?", "https://ads.example"}, t0 + 1ms);
    EXPECT_EQ(claims.take(ScriptDialogKind::Confirm, "Delete this post?", t0 + 2ms),
              "https://ads.example");
}

TEST(DialogVoice, ClaimsAsPosted) {
    struct Row {
        std::string text;
        bool valid;
    };
    // An empty message and the origin "null" are well-formed and accepted here; it is the wording
    // that treats "null" as an embedded page. In the last row the message alone is as long as the
    // limit, so the keys and braces around it push the whole text over, and size is the only
    // reason to refuse it.
    const std::vector<Row> rows = {
        {R"({"kind":"prompt","message":"Password?","origin":"https://ads.example"})", true},
        {R"({"kind":"alert","message":"","origin":"null"})", true},
        {R"({"kind":"beforeunload","message":"x","origin":"https://a"})", false},
        {R"({"kind":"confirm","message":1,"origin":"https://a"})", false},
        {R"({"kind":"confirm","message":"x"})", false},
        {R"({"kind":"confirm","message":{"a":1},"origin":"https://a"})", false},
        {R"(["confirm","x","https://a"])", false},
        {"not json", false},
        {R"({"kind":"confirm","message":")" + std::string(max_dialog_claim_bytes, 'x') +
             R"(","origin":"https://a"})",
         false},
    };
    for (const auto& row : rows) {
        // The oversized row would flood the failure output, so the trace shows at most 80
        // characters.
        SCOPED_TRACE(row.text.substr(0, 80));
        EXPECT_EQ(parse_dialog_claim(row.text).has_value(), row.valid);
    }
    // The table above checks only whether a claim is accepted; this one checks that each field
    // arrives in its place.
    const auto claim =
        parse_dialog_claim(R"({"kind":"prompt","message":"Password?","origin":"https://a.b"})");
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->kind, ScriptDialogKind::Prompt);
    EXPECT_EQ(claim->message, "Password?");
    EXPECT_EQ(claim->origin, "https://a.b");
}

} // namespace
} // namespace velto::kiln
