// Runs web-platform-tests' toascii.json the way its upstream harness does: through the URL parser
// and through the host and hostname setters.

#include "url/url.h"
#include "wpt_support.h"

namespace velto::url {
namespace {

std::string check_case(const nlohmann::json& test) {
    std::ostringstream out;
    const std::string input = test["input"];
    auto url = URL::parse("https://" + input + "/x");
    if (test["output"].is_null()) {
        if (url)
            out << "parsed as " << nlohmann::json(url->href()).dump() << " but must fail; ";
    } else if (!url) {
        out << "failed to parse; ";
    } else {
        const std::string output = test["output"];
        wpt::compare(out, "host", url->host(), output);
        wpt::compare(out, "hostname", url->hostname(), output);
        wpt::compare(out, "href", url->href(), "https://" + output + "/x");
    }
    // The setters start from host "x", so a rejected input must leave "x" behind.
    const std::string expected_host = test["output"].is_null() ? "x" : test["output"];
    // Each round parses a new target, so what set_host did cannot hide a failure of set_hostname.
    for (bool hostname : {false, true}) {
        auto target = URL::parse("https://x/x");
        if (hostname)
            target->set_hostname(input);
        else
            target->set_host(input);
        wpt::compare(out, hostname ? "set_hostname" : "set_host", target->host(), expected_host);
    }
    return out.str();
}

TEST(WptToAscii, EveryDomainConvertsAsExpected) {
    auto data = wpt::load_data();
    ASSERT_TRUE(data.is_array());
    wpt::Expectations expectations;
    for (const auto& test : data) {
        if (test.is_string())
            continue;
        expectations.record(nlohmann::json(test["input"]).dump(), check_case(test));
    }
    expectations.finish();
}

} // namespace
} // namespace velto::url

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    velto::url::wpt::parse_arguments(argc, argv, VELTO_TEST_DATA_DIR "/wpt-url/toascii.json");
    return RUN_ALL_TESTS();
}
