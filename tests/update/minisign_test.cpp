// minisign verification: published vectors and our own tampered packages.

#include "update/base64.h"
#include "update/minisign.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace velto::update {
namespace {

using namespace testing;

// Set before main runs. That works because `test_data_dir` returns a path fixed at build time and
// needs no other global to be ready.
const fs::path vectors = test_data_dir() / "minisign/vectors";

// Each case names a data file, a signature file and a key file. The two minisign files are stored
// as plain text, while `verify_minisign` takes them wrapped in base64, so they are encoded on the
// way in.
TEST(Minisign, PublishedVectorsGiveTheirExpectedOutcome) {
    auto cases = nlohmann::json::parse(read_file(vectors / "cases.json"));
    // An empty list would let the loop, and so the test, pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c["id"].get<std::string>());
        auto data = bytes_of(read_file(vectors / c["file"].get<std::string>()));
        auto result = verify_minisign(
            data, base64_encode(read_file(vectors / c["signature"].get<std::string>())),
            base64_encode(read_file(vectors / c["public_key"].get<std::string>())));
        if (c["expect"] == "valid") {
            EXPECT_TRUE(result) << result.error().message();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().code(), UpdateErrc::SignatureRejected);
            // The case file records what the minisign tool printed, which is not our wording. A
            // text that starts with `Signature key id` maps to the key mismatch message, and every
            // other refusal maps to the general failure.
            std::string expected =
                c["minisign_0_11"].get<std::string>().starts_with("Signature key id")
                    ? minisign_key_mismatch
                    : minisign_verification_failed;
            EXPECT_EQ(result.error().message(), expected);
        }
    }
}

// Format cases from another implementation. Where our reading differs on purpose the case is
// listed here: the untrusted comment is free text that no signature covers, so its prefix is
// not checked.
const std::set<std::string> parse_differences = {"Invalid untrusted comment - wrong prefix"};

TEST(Minisign, PublishedFormatCasesParseAsExpected) {
    auto cases = nlohmann::json::parse(read_file(vectors / "aead-minisign/parse-cases.json"));
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        std::string note = c["note"];
        SCOPED_TRACE(note);
        std::string text = c["text"];
        bool valid;
        if (c["kind"] == "public_key") {
            // The key cases hold the key line alone, but the parser reads the two-line file form,
            // so a comment line is put in front.
            valid = parse_minisign_public_key("untrusted comment: key\n" + text).has_value();
        } else {
            auto sig = parse_minisign_signature(text);
            valid = sig.has_value();
            // The comment is compared only if the signature was parsed and the case gives one.
            // Whether parsing should have worked is judged below.
            if (sig && c.contains("trusted_comment")) {
                EXPECT_EQ(sig->trusted_comment, c["trusted_comment"]);
            }
        }
        // Between two booleans, `!=` flips the listed result for the notes in `parse_differences`.
        // A case marked invalid there is expected to parse (false != true), and any other case
        // keeps its own value.
        bool expected = c["valid"].get<bool>() != parse_differences.contains(note);
        EXPECT_EQ(valid, expected);
    }
}

// Takes a good signature apart and puts it together again with one defect. `decode` and `lines`
// yield its text lines, `edit_line` changes the bytes inside one of them, and `join` restores the
// text for encoding.
class TamperedPackage : public ::testing::Test {
protected:
    // Expects valid base64, since the result is dereferenced unchecked. The tests pass it only
    // what `sign` returned.
    static std::string decode(const std::string& b64) {
        auto bytes = base64_decode(b64);
        return {bytes->begin(), bytes->end()};
    }
    // Keeps only lines that end in a newline: `a\nb` gives just `a`. For text whose last line is
    // ended, `join` gives back exactly the same bytes.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(text.substr(start, nl - start));
        return out;
    }
    static std::string join(const std::vector<std::string>& ls) {
        std::string s;
        for (const auto& l : ls)
            s += l + "\n";
        return s;
    }
    // Decodes a base64 line, applies `edit` to its bytes and encodes it again.
    static std::string edit_line(const std::string& line,
                                 const std::function<void(std::vector<std::uint8_t>&)>& edit) {
        auto bytes = *base64_decode(line);
        edit(bytes);
        return base64_encode(bytes.data(), bytes.size());
    }

    const std::vector<std::uint8_t> data = bytes_of("a package of some bytes\n");
    const std::string key = test_public_key();
};

TEST_F(TamperedPackage, EveryDefectHasItsText) {
    // Both signature forms must give the same text for each defect, so the whole table runs once
    // for each.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy Ed" : "pre-hashed ED");
        const std::string good = sign(data, legacy);
        // Shows that the untouched signature passes, so each refusal below comes from the one
        // change its row makes.
        ASSERT_TRUE(verify_minisign(data, good, key));
        const auto sig_lines = lines(decode(good));
        // The rows address lines by position: 0 is the untrusted comment, 1 the signature, 2 the
        // trusted comment and 3 the global signature.
        ASSERT_EQ(sig_lines.size(), 4u);
        // Works on a copy of the lines, so the rows do not see each other's changes.
        auto with_line = [&](size_t i, std::string replacement) {
            auto ls = sig_lines;
            ls[i] = std::move(replacement);
            return base64_encode(join(ls));
        };
        auto flipped = data;
        flipped[3] ^= 1;
        const std::string author_key =
            base64_encode(read_file(vectors / "author-key/minisign.pub"));

        struct Row {
            const char* name;
            std::vector<std::uint8_t> data;
            std::string signature;
            std::string key;
            std::string error;
        };
        const std::vector<Row> rows = {
            {"flipped package byte", flipped, good, key, minisign_verification_failed},
            {"flipped signature byte", data,
             with_line(1, edit_line(sig_lines[1], [](auto& b) { b[40] ^= 1; })), key,
             minisign_verification_failed},
            {"changed trusted comment", data, with_line(2, sig_lines[2] + "x"), key,
             minisign_verification_failed},
            {"flipped global signature byte", data,
             with_line(3, edit_line(sig_lines[3], [](auto& b) { b[0] ^= 0x80; })), key,
             minisign_verification_failed},
            {"another key", data, good, author_key, minisign_key_mismatch},
            {"unknown algorithm tag", data,
             with_line(1, edit_line(sig_lines[1], [](auto& b) { b[1] = 'X'; })), key,
             minisign_unsupported_algorithm},
            {"signature line of the wrong size", data,
             with_line(1, edit_line(sig_lines[1], [](auto& b) { b.pop_back(); })), key,
             minisign_invalid_encoding},
            {"trusted comment without its prefix", data, with_line(2, sig_lines[2].substr(8)), key,
             minisign_invalid_encoding},
            {"missing global signature", data,
             base64_encode(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"), key,
             minisign_invalid_encoding},
            {"key line not base64", data, good, base64_encode("untrusted comment: k\nRWT*\n"),
             minisign_invalid_encoding},
            {"signature not base64: bad symbol", data, "ab$d", key, "Invalid symbol 36, offset 2."},
            {"signature not base64: stray line break", data, good + "\n", key,
             "Invalid symbol 10, offset " + std::to_string(good.size()) + "."},
            {"signature not base64: one symbol", data,
             "QUJD"
             "Q",
             key, "Invalid input length: 5"},
            {"signature not base64: no padding", data, "QUI", key, "Invalid padding"},
            {"signature not base64: padding inside", data, "QU==QUJD", key,
             "Invalid symbol 61, offset 2."},
            {"signature not base64: bits left over", data, "QR==", key,
             "Invalid last symbol 82, offset 1."},
            {"key not base64", data, good, "!" + key.substr(1), "Invalid symbol 33, offset 0."},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            auto result = verify_minisign(row.data, row.signature, row.key);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), row.error);
        }
        // This base64 is valid, but the bytes 0xff 0xfe are not UTF-8. That case has its own error
        // code, so it is checked apart from the table.
        auto not_text = verify_minisign(data, base64_encode("\xff\xfe signature"), key);
        ASSERT_FALSE(not_text);
        EXPECT_EQ(not_text.error().code(), UpdateErrc::SignatureNotText);
    }
}

TEST(Base64, RoundTripsEveryLength) {
    std::string s;
    // On pass n the string holds n bytes, starting with none. Lengths 0 to 69 meet each padding
    // case (two, one or no `=`) many times.
    for (int n = 0; n < 70; ++n) {
        SCOPED_TRACE(n);
        auto decoded = base64_decode(base64_encode(s));
        ASSERT_TRUE(decoded);
        // Built from the iterators because the data contains zero bytes: the first one appended is
        // 0.
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), s);
        // The cast keeps the low 8 bits, so the values wrap and spread over the byte range: n = 7
        // gives 259, stored as 3.
        s += static_cast<char>(n * 37);
    }
}

} // namespace
} // namespace velto::update
