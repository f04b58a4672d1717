// Runs web-platform-tests' urltestdata.json: every case parsed against its base (or with none),
// every getter compared, failure expected where the case says so.

#include "url/url.h"
#include "wpt_support.h"

namespace velto::url {
namespace {

// Each case parses its input against an optional base and checks that can_parse gives the same
// verdict as parse. A case marked as a failure ends there, while the others go on to the getters
// and to a second parse of the serialized href. The returned text is empty on a pass, and the test
// passes it to Expectations, calling finish after the last case.
std::string check_case(const nlohmann::json& test) {
    std::ostringstream out;
    const std::string input = test["input"];
    std::optional<URL> base;
    // A null base leaves the optional empty, which turns into a null pointer in both calls below.
    if (!test["base"].is_null()) {
        base = URL::parse(test["base"].get<std::string>());
        if (!base)
            return "base does not parse";
    }
    auto url = URL::parse(input, base ? &*base : nullptr);
    bool can_parse = URL::can_parse(input, base ? &*base : nullptr);
    if (can_parse != url.has_value())
        out << "can_parse disagrees with parse; ";
    // The flag counts as false when absent. Mismatches noted so far are still returned, so a
    // can_parse disagreement shows up for failure cases too.
    if (test.value("failure", false)) {
        if (url)
            out << "parsed as " << nlohmann::json(url->href()).dump() << " but must fail; ";
        return out.str();
    }
    if (!url)
        return "failed to parse";
    wpt::compare(out, "href", url->href(), test["href"]);
    wpt::compare(out, "protocol", url->protocol(), test["protocol"]);
    wpt::compare(out, "username", url->username(), test["username"]);
    wpt::compare(out, "password", url->password(), test["password"]);
    wpt::compare(out, "host", url->host(), test["host"]);
    wpt::compare(out, "hostname", url->hostname(), test["hostname"]);
    wpt::compare(out, "port", url->port(), test["port"]);
    wpt::compare(out, "pathname", url->pathname(), test["pathname"]);
    wpt::compare(out, "search", url->search(), test["search"]);
    wpt::compare(out, "hash", url->hash(), test["hash"]);
    // Origin is compared only where the case states one.
    if (test.contains("origin"))
        wpt::compare(out, "origin", url->origin(), test["origin"]);
    // The serialization must read back as itself, with or without the base.
    auto again = URL::parse(url->href());
    if (!again)
        out << "href does not parse again; ";
    else
        wpt::compare(out, "href parsed again", again->href(), url->href());
    return out.str();
}

TEST(WptUrlTestData, EveryCaseParsesAsExpected) {
    auto data = wpt::load_data();
    ASSERT_TRUE(data.is_array());
    wpt::Expectations expectations;
    for (const auto& test : data) {
        if (test.is_string())
            continue; // a comment
        // The base belongs in the key, since the same input can give different results against
        // different bases.
        std::string key = nlohmann::json::array({test["input"], test["base"]}).dump();
        expectations.record(key, check_case(test));
    }
    expectations.finish();
}

} // namespace
} // namespace velto::url

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    velto::url::wpt::parse_arguments(argc, argv,
                                     VELTO_TEST_DATA_DIR "/wpt-url/urltestdata.json");
    return RUN_ALL_TESTS();
}
