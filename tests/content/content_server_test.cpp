/*
 * Checks the way from a request URI to a finished response: requested_name turns the URI into a
 * name, asset_get finds bytes in an asset table, and serve adds the status, type and policy
 * headers. Two tables are used: embedded_assets() is compared with the files of dist/ on disk,
 * while fixture_assets() brings cases the splash page lacks, such as inline code, nonce
 * placeholders and an absent /index.html. The helpers find the hashed script and style names in
 * the table and recompute the expected hashes with libsodium, so a change to the content of dist/
 * needs no edit here.
 */
#include "config/config.h"
#include "content/asset_table.h"
#include "content/content_server.h"
#include "content/policy.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace velto::content {
// Besides the pages and text files read below, this table holds exactly one script asset, and it
// has no /index.html. The expected policies and the 500 answers depend on both.
const AssetTable& fixture_assets();
}

namespace {

using namespace velto::content;
namespace fs = std::filesystem;

// The standard alphabet is what policy hashes use; the URL-safe one is for file names, where "+"
// and "/" would not do. The buffer is sized for the standard variant but fits both, because each
// pads 32 digest bytes to 44 characters plus the terminating NUL.
std::string sha256_base64(std::string_view bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, variant);
    return b64;
}

// The single quotes belong to the policy syntax: without them a browser would not read the text as
// a hash source.
std::string policy_hash(std::string_view bytes) {
    return "'sha256-" + sha256_base64(bytes) + "'";
}

// Binary mode keeps line endings as they are on disk, which matters because the result is compared
// byte for byte. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points into the source tree, so that tree must be present where the test runs.
const fs::path dist_dir = fs::path(VELTO_SOURCE_DIR) / "dist";

// The one script module of the splash page, whatever its hashed name.
std::string script_key() {
    // The first match in table order wins. The tests rely on there being a single script under
    // /assets/, which the count of script hashes confirms.
    for (const auto& a : embedded_assets().assets)
        if (a.key.starts_with("/assets/") && a.key.ends_with(".js"))
            return std::string(a.key);
    return {};
}

std::string style_key() {
    for (const auto& a : embedded_assets().assets)
        if (a.key.starts_with("/assets/") && a.key.ends_with(".css"))
            return std::string(a.key);
    // An empty key means no style sheet was found; the hashed-name test checks for that before
    // using the key.
    return {};
}

// The configured policy with the script module's hash appended to script-src, and nothing else.
std::string expected_index_policy() {
    const auto& config = velto::config::Config::get();
    std::string policy(config.content_security_policy());
    // This has to equal the whole script-src directive in the configured policy, because the hash
    // is inserted right where the matched text ends.
    std::string script_src =
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' " + config.web_app_origin;
    // The development sources close the directive when they are included. Leaving them out of the
    // search text would still match, but the hash would land before them instead of at the end.
    if (config.development_origins == velto::config::DevelopmentOrigins::Included)
        script_src += " http://localhost:* http://127.0.0.1:*";
    auto at = policy.find(script_src);
    EXPECT_NE(at, std::string::npos);
    // The hash covers the bytes as served, with the origin already written in, since those are
    // what the browser hashes. The leading space separates it from the last source.
    policy.insert(at + script_src.size(),
                  " " + policy_hash(*asset_get(embedded_assets(), script_key())));
    return policy;
}

// The key a file of dist/ is served under: the build gives scripts and style sheets under
// /assets/ a content-hashed name.
std::string served_key(const std::string& source_key) {
    if (source_key == "/assets/index.js")
        return script_key();
    if (source_key == "/assets/index.css")
        return style_key();
    return source_key;
}

TEST(EmbeddedAssets, HoldEveryFileOfDistAndTheScriptCarriesTheConfiguredOrigin) {
    const auto& table = embedded_assets();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dist_dir)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        // generic_string() gives forward slashes on every platform, matching the form of the
        // table's keys.
        std::string key = "/" + fs::relative(entry.path(), dist_dir).generic_string();
        SCOPED_TRACE(key);
        auto served = asset_get(table, served_key(key));
        ASSERT_TRUE(served);
        std::string source = read_file(entry.path());
        if (key == "/assets/index.js") {
            const std::string placeholder = "@VELTO_WEB_APP_ORIGIN@";
            auto at = source.find(placeholder);
            ASSERT_NE(at, std::string::npos);
            // Only the first placeholder is replaced, so a second one in the source would make the
            // byte comparison below fail unless the table kept it too.
            source.replace(at, placeholder.size(), velto::config::Config::get().web_app_origin);
            EXPECT_NE(served->find("const WEB_APP_ORIGIN = \"" +
                                   velto::config::Config::get().web_app_origin + "\";"),
                      std::string::npos);
        }
        if (key == "/index.html") {
            for (const auto& name : {std::string("/assets/index.js"), std::string("/assets/index.css")}) {
                // Searching with the quotes included finds the name only as a complete attribute
                // value; at + 1 then steps over the opening quote, so the quotes survive the
                // replacement.
                auto at = source.find("\"" + name + "\"");
                ASSERT_NE(at, std::string::npos);
                source.replace(at + 1, name.size(), served_key(name));
            }
        }
        // By now the source has had the same substitutions made by hand as the build makes, so any
        // other difference in the served bytes shows up here.
        EXPECT_EQ(*served, source);
    }
    // The loop proves that each file is in the table; equal counts prove that the table holds
    // nothing besides them.
    EXPECT_EQ(table.assets.size(), files);
    ASSERT_EQ(table.script_hashes.size(), 1u);
    EXPECT_EQ(table.script_hashes[0].source, policy_hash(*asset_get(table, script_key())));
    auto page = content_hashes(table, "/index.html");
    // The single entry is the script module's hash, which is listed for a page even when the page
    // has no inline code.
    ASSERT_EQ(page.size(), 1u) << "the splash page has no inline script or style";
    EXPECT_EQ(page[0].target, HashTarget::Script);
}

// The build names the script and style sheet after the bytes it serves (after the origin is
// written in), and the page it serves refers to exactly those names.
TEST(EmbeddedAssets, HashedNamesMatchTheServedBytesAndThePageUsesThem) {
    auto page = asset_get(embedded_assets(), "/index.html");
    ASSERT_TRUE(page);
    for (const auto& key : {script_key(), style_key()}) {
        SCOPED_TRACE(key);
        ASSERT_FALSE(key.empty());
        std::smatch m;
        ASSERT_TRUE(
            std::regex_match(key, m, std::regex(R"(/assets/index-([A-Za-z0-9_-]{8})\.\w+)")));
        auto served = asset_get(embedded_assets(), key);
        ASSERT_TRUE(served);
        // The name carries the first 8 characters of the digest's base64 text, which is 48 bits.
        // Changing one served byte therefore has to change the name as well.
        EXPECT_EQ(m[1].str(), sha256_base64(*served, sodium_base64_VARIANT_URLSAFE).substr(0, 8));
        EXPECT_NE(page->find("\"" + key + "\""), std::string::npos);
    }
    // The plain names must be gone from the page, because the table serves the files only under
    // their hashed names.
    EXPECT_EQ(page->find("/assets/index.js"), std::string::npos);
    EXPECT_EQ(page->find("/assets/index.css"), std::string::npos);
}

// The fixture shows the rewriting rules: a reference to the plain name is rewritten wherever it
// stands as a whole path, and a longer name that merely begins with it is left alone.
TEST(EmbeddedAssets, FixtureReferencesAreRewrittenOnlyAsWholePaths) {
    const auto& table = fixture_assets();
    std::string hashed;
    for (const auto& a : table.assets)
        if (a.key.starts_with("/assets/app-"))
            hashed = std::string(a.key);
    ASSERT_FALSE(hashed.empty());
    EXPECT_FALSE(asset_get(table, "/assets/app.js"));
    auto page = asset_get(table, "/page.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<script src=\"" + hashed + "\"></script>"), std::string::npos);
    auto notes = asset_get(table, "/notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_EQ(*notes, "plain words\n");
    auto data = asset_get(table, "/docs/links.txt");
    ASSERT_TRUE(data);
    // "/assets/app.json" starts with the plain name and "/x/assets/app.js" ends with it, yet both
    // stay as they are. A "." in front does not count as part of a longer path, so the relative
    // reference is rewritten after its dot.
    EXPECT_EQ(*data, "whole: " + hashed + "\nlonger: /assets/app.json /x/assets/app.js\n"
                     "relative: ." + hashed + "\n");
}

TEST(AssetGet, NormalisesTheKeyAndDecompressesEveryCall) {
    const auto& table = embedded_assets();
    auto with_slash = asset_get(table, "/index.html");
    auto without = asset_get(table, "index.html");
    ASSERT_TRUE(with_slash);
    ASSERT_TRUE(without);
    EXPECT_EQ(*with_slash, *without);
    EXPECT_TRUE(with_slash->starts_with("<!doctype html>"));
    // The lookup is exact and case-sensitive, and an empty key finds nothing. Falling back to the
    // index page is the work of serve, not of asset_get.
    EXPECT_FALSE(asset_get(table, "/missing"));
    EXPECT_FALSE(asset_get(table, ""));
    EXPECT_FALSE(asset_get(table, "/INDEX.HTML"));
}

TEST(RequestedName, FollowsThePathRules) {
    struct Row {
        std::string uri;
        // A std::string rather than a C string, because a decoded name may contain a NUL byte that
        // has to take part in the comparison.
        std::string name;
    } rows[] = {
        {"kiln://localhost", "index.html"},
        {"kiln://localhost/", "index.html"},
        {"kiln://localhost/a/b/", "a/b"},
        {"kiln://localhost/a//", "a/"},
        {"kiln://localhost//x", "/x"},
        {"kiln://localhost//", "index.html"}, // one "/" trimmed, the other removed: nothing left
        {"kiln://localhost/index.html?x=1#top", "index.html"},
        {"kiln://localhost/x#frag?no", "x"},
        {"kiln://localhost/velto%2Dmark.png", "velto-mark.png"},
        {"kiln://localhost/%2e%2e%2f%2E%2E%2Fetc", "../../etc"},
        {"kiln://localhost/a%00b", std::string("a\0b", 3)},
        {"kiln://localhost/%ff%fe", "\xff\xfe"},
        {"kiln://localhost/%", "%"},
        {"kiln://localhost/%4", "%4"},
        {"kiln://localhost/%zz%41", "%zzA"},
        {"kiln://localhost/%2F", "/"}, // the trailing "/" is removed before decoding
        {"kiln://localhost/%2F%2F", "//"},
        {"kiln://other/velto-mark.png", "index.html"},
        {"https://127.0.0.1:47443/velto-mark.png", "index.html"},
        {"?velto-mark.png", "index.html"},
        {"#velto-mark.png", "index.html"},
        {"", "index.html"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(requested_name(row.uri), row.name);
    }
}

TEST(Serve, AnswersEveryRequestFromTheTable) {
    const auto& table = embedded_assets();
    const std::string index_policy = expected_index_policy();
    struct Row {
        std::string uri;
        // Table key whose bytes the body must equal; for an unknown path that is the index page,
        // still with status 200.
        std::string key;
        std::string type;
    } rows[] = {
        {"kiln://localhost/", "/index.html", "text/html"},
        {"kiln://localhost", "/index.html", "text/html"},
        {"kiln://localhost/index.html", "/index.html", "text/html"},
        {"kiln://localhost/index", "/index.html", "text/html"},
        {"kiln://localhost/index.html?x=1#top", "/index.html", "text/html"},
        {"kiln://localhost/velto-wordmark.png", "/velto-wordmark.png", "image/png"},
        {"kiln://localhost/velto-mark.png", "/velto-mark.png", "image/png"},
        {"kiln://localhost/velto%2Dmark.png", "/velto-mark.png", "image/png"},
        {"kiln://localhost/velto-mark.png/", "/velto-mark.png", "image/png"},
        {"kiln://localhost" + script_key(), script_key(), "text/javascript"},
        {"kiln://localhost" + style_key(), style_key(), "text/css"},
        {"kiln://localhost/settings", "/index.html", "text/html"},
        {"kiln://localhost/settings/", "/index.html", "text/html"},
        {"kiln://localhost/missing.json", "/index.html", "text/html"},
        {"kiln://localhost/assets/", "/index.html", "text/html"},
        // Traversal and malformed input: answered from the table, never from the file system.
        {"kiln://localhost/../../etc/passwd", "/index.html", "text/html"},
        {"kiln://localhost/%2e%2e%2f%2e%2e%2fetc%2fpasswd", "/index.html", "text/html"},
        {"kiln://localhost/assets/..%2f..%2fvelto-mark.png", "/index.html", "text/html"},
        {"kiln://localhost/velto-mark.png%00.html", "/index.html", "text/html"},
        {"kiln://localhost/%c0%af%ff%fe", "/index.html", "text/html"},
        {"kiln://localhost/" + std::string(1 << 20, 'a'), "/index.html", "text/html"},
        {"kiln://localhost/" + std::string(1000, '/'), "/index.html", "text/html"},
        {"kiln://evil.test/velto-mark.png", "/index.html", "text/html"},
        {"file:///etc/passwd", "/index.html", "text/html"},
        {"?q=/velto-mark.png", "/index.html", "text/html"},
        {"#/velto-mark.png", "/index.html", "text/html"},
        {std::string("kiln://localhost/\0velto-mark.png", 32), "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
    };
    for (const auto& row : rows) {
        // Cut to 80 characters because one row's URI is over a million characters long.
        SCOPED_TRACE(row.uri.substr(0, 80));
        auto r = serve(table, velto::config::Config::get().content_security_policy(), row.uri);
        EXPECT_EQ(r.status, 200);
        // A wrong key in a row turns into a readable mismatch instead of dereferencing an empty
        // optional.
        EXPECT_EQ(r.body, asset_get(table, row.key).value_or("<missing>"));
        ASSERT_NE(r.header("Content-Type"), nullptr);
        EXPECT_EQ(*r.header("Content-Type"), row.type);
        ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
        EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "kiln://localhost");
        auto* csp = r.header("Content-Security-Policy");
        // The policy header goes with HTML pages only; images, scripts and style sheets are sent
        // without one.
        if (row.key.ends_with(".html")) {
            ASSERT_NE(csp, nullptr);
            EXPECT_EQ(*csp, index_policy);
        } else {
            EXPECT_EQ(csp, nullptr);
        }
        // The exact count rules out any further header: type and allowed origin, plus the policy
        // on pages.
        EXPECT_EQ(r.headers.size(), csp ? 3u : 2u);
    }
}

TEST(Serve, SplashPolicyIsTheConfiguredOnePlusTheScriptHashAndNoNonce) {
    auto r = serve(embedded_assets(), velto::config::Config::get().content_security_policy(),
                   "kiln://localhost/index.html");
    auto* csp = r.header("Content-Security-Policy");
    ASSERT_NE(csp, nullptr);
    EXPECT_EQ(*csp, expected_index_policy());
    EXPECT_EQ(csp->find("nonce"), std::string::npos);
    // Equal first and last positions rule out a second hash; that there is one at all follows from
    // the comparison with the expected policy above.
    EXPECT_EQ(csp->find("'sha256-"), csp->rfind("'sha256-")) << "exactly one hash";
}

TEST(Serve, PageWithPlaceholdersGetsFreshNoncesAndItsInlineHashes) {
    const auto& table = fixture_assets();
    // There is no style-src here, so the page's style nonce and hash force a new directive, which
    // must come after img-src.
    const std::string policy = "default-src 'self'; script-src 'self' https://cdn.test; "
                               "img-src 'self'";
    auto first = serve(table, policy, "kiln://localhost/page.html");
    // The name without its extension reaches the same page, so both responses must differ in
    // nothing but their nonces.
    auto second = serve(table, policy, "kiln://localhost/page");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);

    auto nonces_in = [](const std::string& text, const std::string& pattern) {
        std::vector<std::string> out;
        std::regex re(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
             it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1].str());
        return out;
    };
    std::vector<std::string> all;
    for (const auto* r : {&first, &second}) {
        const std::string& csp = *r->header("Content-Security-Policy");
        EXPECT_EQ(r->body.find("__VELTO_"), std::string::npos);
        // The backslash before the last quote keeps the characters )" from ending the raw string
        // early; to the regex it is just an escaped quote.
        auto body_nonces = nonces_in(r->body, R"(nonce="(\d+)\")");
        ASSERT_EQ(body_nonces.size(), 3u);
        // Page order: the style's, then the two scripts'.
        const auto& style_nonce = body_nonces[0];
        // Script nonces come first, in page order, then the hash of the script asset, then those
        // of the two inline scripts. Each hash covers the exact text between the tags, so the line
        // break at the end of the first inline script counts.
        std::string script_src =
            "script-src 'self' https://cdn.test 'nonce-" + body_nonces[1] + "' 'nonce-" +
            body_nonces[2] + "' " + policy_hash("export const x = 1;\n") + " " +
            policy_hash("console.log(\"a\");\n") + " " + policy_hash("console.log(\"b\")");
        std::string style_src =
            "style-src 'self' 'nonce-" + style_nonce + "' " + policy_hash("body { color: teal; }");
        EXPECT_EQ(csp, "default-src 'self'; " + script_src + "; img-src 'self'; " + style_src);
        for (const auto& n : body_nonces) {
            // The round trip shows that a nonce is a plain decimal number without leading zeros
            // that fits an unsigned long long.
            EXPECT_EQ(std::to_string(std::stoull(n)), n);
            all.push_back(n);
        }
    }
    // Sorting puts equal values side by side, so one adjacent_find covers all six nonces, within a
    // page and across the two responses.
    std::ranges::sort(all);
    EXPECT_EQ(std::ranges::adjacent_find(all), all.end()) << "a nonce was reused";
}

TEST(Serve, FixtureTypesFallbacksAndTheMissingIndex) {
    const auto& table = fixture_assets();
    struct Row {
        std::string uri;
        int status;
        std::string type;
        // For a 500 the body names what was asked for after decoding, so "%2e%2e/x" is reported as
        // "../x".
        std::string body;
        // Whether a policy header is expected: true for the HTML rows, false for other types and
        // for the errors.
        bool csp;
    } rows[] = {
        {"kiln://localhost/icon.svg", 200, "image/svg+xml", *asset_get(table, "/icon.svg"), false},
        {"kiln://localhost/decl.svg", 200, "image/svg+xml", *asset_get(table, "/decl.svg"), false},
        {"kiln://localhost/notes.txt", 200, "text/plain", "plain words\n", false},
        {"kiln://localhost/data.json", 200, "application/json", "{\"a\": 1}\n", false},
        {"kiln://localhost/origin.txt", 200, "text/plain", "origin=https://fixture.test\n", false},
        {"kiln://localhost/docs", 200, "text/html", "<p>inside docs</p>\n", true},
        {"kiln://localhost/docs/", 200, "text/html", "<p>inside docs</p>\n", true},
        {"kiln://localhost/nothing", 500, "text/plain", "asset not found: nothing", false},
        {"kiln://localhost/", 500, "text/plain", "asset not found: index.html", false},
        {"kiln://other/", 500, "text/plain", "asset not found: index.html", false},
        {"kiln://localhost/%2e%2e/x", 500, "text/plain", "asset not found: ../x", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        // With no /index.html to fall back on, an unknown name ends in a 500 here, where the
        // embedded table would answer with the splash page. The error still carries the type and
        // allowed-origin headers.
        auto r = serve(table, "default-src 'self'", row.uri);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.body);
        ASSERT_NE(r.header("Content-Type"), nullptr);
        EXPECT_EQ(*r.header("Content-Type"), row.type);
        ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
        EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "kiln://localhost");
        EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, row.csp);
    }
    // A page without inline code and without script assets keeps the policy as configured, but
    // the fixture has one script asset, whose hash completes every page's script-src.
    auto docs = serve(table, "default-src 'self'", "kiln://localhost/docs");
    // The configured policy has no script-src, so one is created with 'self' in front of the hash.
    EXPECT_EQ(*docs.header("Content-Security-Policy"),
              "default-src 'self'; script-src 'self' " + policy_hash("export const x = 1;\n"));
}

} // namespace
