// Manifests → the offer a client running a given version gets, or the exact error.

#include "update/manifest.h"
#include "update/updater.h"

#include <gtest/gtest.h>

namespace velto::update {
namespace {

// The order matters: the row about the installer key lists the plain key first in its body and
// still expects the `-app` entry. The fallback error text quotes both keys in this same order.
const std::vector<std::string> linux_keys = {"linux-x86_64-app", "linux-x86_64"};

// All three strings empty stands for a manifest that was read without error but offers nothing.
// `evaluate` fills either `error` alone or `version` and `url` together, so comparing the three
// fields tells the outcomes apart.
struct Outcome {
    std::string version; // offered version; empty: no update
    std::string url;
    std::string error;
};

// Runs the same three steps for every row: parse the text, read the manifest, decide on a package.
// The first step that fails ends the run, and its message becomes the outcome. `current` must be a
// valid semantic version, because its parse result is dereferenced without a check.
Outcome evaluate(std::string_view body, std::string_view current,
                 const std::optional<std::string>& target = std::nullopt) {
    auto json = parse_json_body(body);
    if (!json)
        return {"", "", json.error().message()};
    // The text goes in beside the parsed value, which is moved and must not be used afterwards.
    // The shape errors expected below name a line and column of that text.
    auto manifest = read_manifest(body, std::move(*json));
    if (!manifest)
        return {"", "", manifest.error().message()};
    // `linux_keys` stands in for the keys of the running machine, so the rows expect the same
    // results whatever platform the tests run on.
    auto package = decide(*manifest, *SemVer::parse(current), target, linux_keys, {});
    if (!package)
        return {"", "", package.error().message()};
    // The result has two layers: the outer one holds an error or an answer, and the answer itself
    // may be empty. An empty answer is the ordinary case of a manifest that is not newer.
    if (!*package)
        return {};
    // The version is printed from its parsed form and not taken from the body, so `vv1.2.0` is
    // expected back as `1.2.0`. The URL is expected exactly as sent, even with its scheme in
    // capitals.
    return {manifest->version.to_string(), (*package)->url, ""};
}

TEST(Manifest, OfferOrExactError) {
    struct Row {
        const char* name;
        std::string body;
        const char* current;
        // When empty, the package is looked up under `linux_keys`. When set, this one key replaces
        // the whole list, and the error for a missing entry then names that key alone. The flat
        // form has no keys, so there even `anything` leads to an offer.
        std::optional<std::string> target;
        Outcome expected;
    };
    // A fragment without braces, 42 characters long, which counts in the expected columns. In the
    // row without a version, 13 characters come before it and one brace after it, which gives
    // column 56. For the bad `pub_date` it is 53 + 42 + 1 = 96. Both errors thus stand at the
    // closing brace, and changing this text shifts them.
    const std::string flat = R"("url":"https://h/p.tar.gz","signature":"s")";
    // Holds no key of `linux_keys`, so one fragment serves three outcomes: the fallback error
    // without a target, an offer when the target is `darwin-aarch64-app`, and the single-platform
    // error when it is `linux-x86_64`. The first is expected even for version 0.0.1 against 0.1.1,
    // so a missing entry must be reported before versions are compared.
    const std::string only_arm =
        R"("platforms":{"darwin-aarch64-app":{"url":"https://h/arm","signature":"s"}})";
    // Ordering is strict and total: 0.1.1-beta.1 ranks below 0.1.1 and gives nothing, while
    // 0.1.1+build.5 ranks above it and is offered, although semantic versioning gives build
    // metadata no precedence. The column depends on the kind of error: a bad version string is
    // reported just after its closing quote (column 16), a duplicate just after the key (25), and
    // an array in place of a string just before its bracket (27). A plain http URL for this
    // machine is an error even at version 0.0.1, so that check comes before the comparison too.
    const std::vector<Row> rows = {
        {"flat form, newer",
         R"({"version":"0.1.2",)" + std::string(flat) + "}",
         "0.1.1",
         {},
         {"0.1.2", "https://h/p.tar.gz", ""}},
        {"every leading v removed",
         R"({"version":"vv1.2.0",)" + flat + "}",
         "0.1.1",
         {},
         {"1.2.0", "https://h/p.tar.gz", ""}},
        {"name instead of version",
         R"({"name":"1.2.0",)" + flat + "}",
         "0.1.1",
         {},
         {"1.2.0", "https://h/p.tar.gz", ""}},
        {"equal version", R"({"version":"0.1.1",)" + flat + "}", "0.1.1", {}, {}},
        {"pre-release of the running version",
         R"({"version":"0.1.1-beta.1",)" + flat + "}",
         "0.1.1",
         {},
         {}},
        {"pre-release of the next version",
         R"({"version":"0.1.2-beta.1",)" + flat + "}",
         "0.1.1",
         {},
         {"0.1.2-beta.1", "https://h/p.tar.gz", ""}},
        {"build metadata ranks higher",
         R"({"version":"0.1.1+build.5",)" + flat + "}",
         "0.1.1",
         {},
         {"0.1.1+build.5", "https://h/p.tar.gz", ""}},
        {"older version", R"({"version":"0.1.0",)" + flat + "}", "0.1.1", {}, {}},
        {"null members are absent",
         R"({"version":"0.2.0","notes":null,"pub_date":null,"platforms":null,)" + flat + "}",
         "0.1.1",
         {},
         {"0.2.0", "https://h/p.tar.gz", ""}},
        {"unknown members ignored",
         R"({"x":[1,{"y":"}"}],"version":"0.2.0",)" + flat + "}",
         "0.1.1",
         {},
         {"0.2.0", "https://h/p.tar.gz", ""}},
        {"platforms win over the flat pair",
         R"({"version":"0.2.0",)" + flat +
             R"(,"platforms":{"linux-x86_64":{"url":"https://h/linux","signature":"s"}}})",
         "0.1.1",
         {},
         {"0.2.0", "https://h/linux", ""}},
        {"the installer key comes first",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/b","signature":"s"},)"
         R"("linux-x86_64-app":{"url":"https://h/a","signature":"s"}}})",
         "0.1.1",
         {},
         {"0.2.0", "https://h/a", ""}},
        {"a repeated platform key keeps the last entry",
         R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://h/1","signature":"s"},)"
         R"("linux-x86_64":{"url":"https://h/2","signature":"s"}}})",
         "0.1.1",
         {},
         {"0.2.0", "https://h/2", ""}},
        {"no entry for this machine, even when older",
         R"({"version":"0.0.1",)" + only_arm + "}",
         "0.1.1",
         {},
         {"", "",
          "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found "
          "in the response `platforms` object"}},
        {"target override found",
         R"({"version":"0.2.0",)" + only_arm + "}",
         "0.1.1",
         "darwin-aarch64-app",
         {"0.2.0", "https://h/arm", ""}},
        {"target override missing",
         R"({"version":"0.2.0",)" + only_arm + "}",
         "0.1.1",
         "linux-x86_64",
         {"", "",
          "the platform `linux-x86_64` was not found in the response "
          "`platforms` object"}},
        {"target override ignored by the flat form",
         R"({"version":"0.2.0",)" + flat + "}",
         "0.1.1",
         "anything",
         {"0.2.0", "https://h/p.tar.gz", ""}},
        // Shape errors, with where a streaming reader stands when it notices them.
        {"flat form without url",
         R"({"version":"0.2.0","signature":"s"})",
         "0.1.1",
         {},
         {"", "", "the `url` field was not set on the updater response at line 1 column 35"}},
        {"flat form without signature",
         R"({"version":"0.2.0","url":"https://h/p"})",
         "0.1.1",
         {},
         {"", "", "the `signature` field was not set on the updater response at line 1 column 39"}},
        {"bad pub_date",
         R"({"version":"0.2.0","pub_date":"2024-13-01T00:00:00Z",)" + flat + "}",
         "0.1.1",
         {},
         {"", "",
          "invalid value for `pub_date`: the 'month' component could not be parsed at line 1 "
          "column 96"}},
        {"version not semantic",
         R"({"version":"1.2",)" + flat + "}",
         "0.1.1",
         {},
         {"", "",
          "unexpected end of input while parsing minor version number at line 1 column 16"}},
        {"version not a string",
         R"({"version": 5,)" + flat + "}",
         "0.1.1",
         {},
         {"", "", "invalid type: integer `5`, expected a string at line 1 column 13"}},
        {"version missing",
         R"({"notes":"n",)" + flat + "}",
         "0.1.1",
         {},
         {"", "", "missing field `version` at line 1 column 56"}},
        {"version and name",
         R"({"version":"1.0.0","name":"1.0.0",)" + flat + "}",
         "0.1.1",
         {},
         {"", "", "duplicate field `version` at line 1 column 25"}},
        {"notes not a string",
         R"({"version":"1.0.0","notes":["a"],)" + flat + "}",
         "0.1.1",
         {},
         {"", "", "invalid type: sequence, expected a string at line 1 column 27"}},
        {"platform entry without signature",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
         "0.1.1",
         {},
         {"", "", "missing field `signature` at line 1 column 68"}},
        {"platform url not a URL",
         R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"p.tar.gz","signature":"s"}}})",
         "0.1.1",
         {},
         {"", "",
          "invalid value: string \"p.tar.gz\", expected relative URL without a base at line 1 "
          "column 64"}},
        {"flat package URL on plain http",
         R"({"version":"0.2.0","url":"http://h/p.tar.gz","signature":"s"})",
         "0.1.1",
         {},
         {"", "", "The update package URL must use a secure protocol like `https`."}},
        {"this machine's package URL on plain http, even when not newer",
         R"({"version":"0.0.1","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})",
         "0.1.1",
         {},
         {"", "", "The update package URL must use a secure protocol like `https`."}},
        {"package URL of another scheme",
         R"({"version":"0.2.0","url":"ftp://h/p.tar.gz","signature":"s"})",
         "0.1.1",
         {},
         {"", "", "The update package URL must use a secure protocol like `https`."}},
        {"another machine's package URL on plain http is not this machine's concern",
         R"({"version":"0.2.0","platforms":{"darwin-x86_64":{"url":"http://h/mac","signature":"s"},)"
         R"("linux-x86_64":{"url":"HTTPS://h/linux","signature":"s"}}})",
         "0.1.1",
         {},
         {"0.2.0", "HTTPS://h/linux", ""}},
        {"platforms not an object",
         R"({"version":"1.0.0","platforms":true})",
         "0.1.1",
         {},
         {"", "", "invalid type: boolean `true`, expected a map at line 1 column 35"}},
        {"not an object",
         R"(["version"])",
         "0.1.1",
         {},
         {"", "", "invalid type: sequence, expected an update manifest object at line 1 column 0"}},
        {"position counts lines",
         "{\n  \"version\": \"1.0.0\",\n  \"url\": 7\n}",
         "0.1.1",
         {},
         {"", "", "invalid type: integer `7`, expected a string at line 3 column 10"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Outcome got = evaluate(row.body, row.current, row.target);
        // The error is compared first because it explains the other two: a row that fails
        // unexpectedly has an empty version and URL. These checks do not stop the test, so one run
        // reports every differing row and field.
        EXPECT_EQ(got.error, row.expected.error);
        EXPECT_EQ(got.version, row.expected.version);
        EXPECT_EQ(got.url, row.expected.url);
    }
}

// Covers an empty body, a web page, JSON that breaks off and two values in a row. All of them
// count as a failed download and not as a manifest of the wrong shape, so the code has to be
// `HttpFailure`. Valid JSON of the wrong type, such as the array in the table above, gets past
// this step and fails in `read_manifest`.
TEST(Manifest, BodyThatIsNotJsonIsAnHttpFailure) {
    for (const char* body : {"", "<html>", "{\"version\":", "{} {}"}) {
        SCOPED_TRACE(body);
        auto json = parse_json_body(body);
        // Stops the test here if a body is accepted, since the lines below read an error that
        // would not exist.
        ASSERT_FALSE(json);
        EXPECT_EQ(json.error().code(), UpdateErrc::HttpFailure);
        // Only the start of the message is fixed, which leaves the detail after it free to change.
        EXPECT_TRUE(json.error().message().starts_with("error decoding response body"));
    }
}

// Whatever a server sends ends in a value or an error, never in a crash: deep nesting would
// overflow the stack when the offer's raw manifest is copied into a page's answer, and a number
// out of range used to escape as an exception.
TEST(Manifest, HostileBodiesAreRefusedBeforeTheyBecomeValues) {
    // The closing brace is left off on purpose: each row appends one more member and then closes
    // the object. The members here already make a complete flat manifest, so any refusal is due to
    // what the row adds.
    const std::string flat = R"({"version":"1.0.0","url":"https://h/p","signature":"s")";
    // Puts all opening characters before all closing ones, so a depth of 3 with brackets gives
    // `[[[]]]`. The result is balanced, and depth is the only thing that can be wrong with it.
    auto nested = [](size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // Objects need a key at each level and a value at the innermost one, which `nested` cannot
    // supply. A depth of 2 gives `{"a":{"a":1}}`.
    auto nested_objects = [](size_t depth) {
        std::string s;
        for (size_t i = 0; i < depth; ++i)
            s += R"({"a":)";
        s += "1";
        return s + std::string(depth, '}');
    };
    // Built from the constant, so a new limit changes the expected text along with the bodies made
    // from it.
    const std::string deep_error =
        "error decoding response body: the manifest is nested deeper than " +
        std::to_string(max_manifest_depth) + " levels";
    struct Row {
        const char* name;
        std::string body;
        std::string error; // prefix; empty: read as a manifest
    };
    // The manifest object is itself one level. An array nested `max_manifest_depth` deep inside it
    // therefore reaches one level too many, while one less lands exactly on the limit and must be
    // read. In the string row, an escaped quote is followed by two more brackets, which catches a
    // depth count that takes that quote for the end of the string. The size row puts
    // `max_manifest_bytes` letters into one member, so the text around them carries the body over
    // the limit. 1e999 does not fit a double.
    const std::vector<Row> rows = {
        {"arrays 100000 deep", nested(100000, '[', ']'), deep_error},
        {"deep member of a valid manifest", flat + R"(,"extra":)" + nested(100000, '[', ']') + "}",
         deep_error},
        {"objects 40000 deep", nested_objects(40000), deep_error},
        {"one level too deep", flat + R"(,"extra":)" + nested(max_manifest_depth, '[', ']') + "}",
         deep_error},
        {"as deep as allowed",
         flat + R"(,"extra":)" + nested(max_manifest_depth - 1, '[', ']') + "}", ""},
        {"brackets inside strings do not count",
         flat + R"(,"notes":")" + std::string(1000, '[') + R"(\"[{"})", ""},
        {"number overflow", flat + R"(,"extra":1e999})", "error decoding response body: "},
        {"negative number overflow", flat + R"(,"extra":-1e999})",
         "error decoding response body: "},
        {"overflow as the version", R"({"version":1e999})", "error decoding response body: "},
        {"larger than a manifest may be",
         flat + R"(,"notes":")" + std::string(max_manifest_bytes, 'n') + R"("})",
         "error decoding response body: the manifest is too large: "},
        {"invalid UTF-8 in a string", flat + ",\"notes\":\"\xff\xfe\"}",
         "error decoding response body: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto json = parse_json_body(row.body);
        // A row that names an error must already fail in `parse_json_body`, before a manifest is
        // read from the value.
        if (!row.error.empty()) {
            ASSERT_FALSE(json);
            EXPECT_EQ(json.error().code(), UpdateErrc::HttpFailure);
            EXPECT_TRUE(json.error().message().starts_with(row.error)) << json.error().message();
            continue;
        }
        ASSERT_TRUE(json) << json.error().message();
        auto manifest = read_manifest(row.body, std::move(*json));
        ASSERT_TRUE(manifest) << manifest.error().message();
        // What an offer carries: the raw manifest, copied.
        UpdateOffer offer;
        // The copy is the point of this step: it walks the whole nested value, so the row at the
        // allowed depth shows that the limit leaves enough stack for it.
        offer.raw_json = manifest->raw;
        // The rows that get this far take their version from `flat`, so the same value is right
        // for each of them.
        EXPECT_EQ(offer.raw_json["version"], "1.0.0");
    }
}

} // namespace
} // namespace velto::update
