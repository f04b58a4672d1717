/*
 * Checks the two text steps behind a page's policy. complete_policy merges nonces and hashes into
 * a policy string, and replace_nonce_placeholders swaps the placeholders in a page for numbers and
 * returns those numbers. Each is tested alone with fixed input, so the expected text can be
 * compared in full.
 */
#include "content/policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace velto::content;

// The source is stored with its quotes and goes into the policy unchanged; the target picks the
// directive.
constexpr CspHash script_hash{HashTarget::Script, "'sha256-AAA='"};
constexpr CspHash style_hash{HashTarget::Style, "'sha256-BBB='"};

TEST(CompletePolicy, AddsSelfNoncesAndHashesWhereTheyBelong) {
    struct Row {
        std::string name;
        std::string policy;
        // Script nonces first, then style nonces. The row with 18446744073709551615 and 0 covers
        // both ends of the 64-bit range, so zero is a nonce like any other.
        Nonces nonces;
        std::vector<CspHash> hashes;
        std::string expected;
    } rows[] = {
        {"nothing to add keeps the policy",
         "default-src 'self'; script-src 'unsafe-inline'",
         {},
         {},
         "default-src 'self'; script-src 'unsafe-inline'"},
        {"white space is normalised",
         "  default-src   'self'  a ;; img-src b ;",
         {},
         {},
         "default-src 'self' a; img-src b"},
        {"a script hash goes to script-src after 'self'",
         "script-src https://x",
         {},
         {script_hash},
         "script-src https://x 'self' 'sha256-AAA='"},
        {"'self' is not repeated",
         "script-src 'self' https://x",
         {},
         {script_hash},
         "script-src 'self' https://x 'sha256-AAA='"},
        {"missing directives are created last",
         "img-src 'self'",
         {{7}, {9}},
         {script_hash, style_hash},
         "img-src 'self'; script-src 'self' 'nonce-7' 'sha256-AAA='; "
         "style-src 'self' 'nonce-9' 'sha256-BBB='"},
        {"nonces come before hashes, in order",
         "style-src 'unsafe-inline'",
         {{}, {18446744073709551615u, 0}},
         {style_hash, script_hash},
         "style-src 'unsafe-inline' 'self' 'nonce-18446744073709551615' 'nonce-0' "
         "'sha256-BBB='; script-src 'self' 'sha256-AAA='"},
        {"only style hashes leave script-src alone",
         "script-src 'none'",
         {},
         {style_hash},
         "script-src 'none'; style-src 'self' 'sha256-BBB='"},
        {"an empty policy", "", {}, {script_hash}, "script-src 'self' 'sha256-AAA='"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(complete_policy(row.policy, row.nonces, row.hashes), row.expected);
    }
}

TEST(NoncePlaceholders, EachOccurrenceGetsItsOwnNumber) {
    // The text at the end lacks the two closing underscores, so it is no placeholder and must
    // survive.
    std::string html = "<script nonce=\"__VELTO_SCRIPT_NONCE__\"></script>"
                       "<style nonce=\"__VELTO_STYLE_NONCE__\"></style>"
                       "<script nonce=\"__VELTO_SCRIPT_NONCE__\"></script>__VELTO_SCRIPT_NONCE";
    // The page is rewritten in place.
    auto nonces = replace_nonce_placeholders(html);
    ASSERT_TRUE(nonces);
    ASSERT_EQ(nonces->script.size(), 2u);
    ASSERT_EQ(nonces->style.size(), 1u);
    // Each list follows page order, so the second script tag holds script[1] although a style tag
    // stands between.
    EXPECT_EQ(html, "<script nonce=\"" + std::to_string(nonces->script[0]) + "\"></script>" +
                        "<style nonce=\"" + std::to_string(nonces->style[0]) + "\"></style>" +
                        "<script nonce=\"" + std::to_string(nonces->script[1]) +
                        "\"></script>__VELTO_SCRIPT_NONCE");
    std::set<std::uint64_t> distinct{nonces->script[0], nonces->script[1], nonces->style[0]};
    EXPECT_EQ(distinct.size(), 3u);

    std::string plain = "<p>no placeholders</p>";
    auto none = replace_nonce_placeholders(plain);
    // A page without placeholders is a success with empty lists, not a failure.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->script.empty() && none->style.empty());
    EXPECT_EQ(plain, "<p>no placeholders</p>");
}

} // namespace
