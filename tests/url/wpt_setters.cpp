// Runs web-platform-tests' setters_tests.json: parse href, apply one setter, compare the getters
// the case names.

#include "url/url.h"
#include "wpt_support.h"

#include <functional>

namespace velto::url {
namespace {

// Each case is parsed from its href, changed by the setter its attribute selects, and read back
// through whichever getters the case expects a value for. The mismatches are joined into one text,
// where an empty text means a pass, and one Expectations object collects these for all cases. Its
// finish has to follow the last record, since it looks for listed cases that were not recorded. In
// main, gtest must strip its own flags before parse_arguments takes what remains as paths.
std::string get(const URL& url, const std::string& attribute) {
    static const std::map<std::string, std::function<std::string(const URL&)>> getters = {
        {"href", &URL::href},         {"protocol", &URL::protocol}, {"username", &URL::username},
        {"password", &URL::password}, {"host", &URL::host},         {"hostname", &URL::hostname},
        {"port", &URL::port},         {"pathname", &URL::pathname}, {"search", &URL::search},
        {"hash", &URL::hash},         {"origin", &URL::origin},
    };
    auto getter = getters.find(attribute);
    // An unknown name gives a marker text rather than an exception, so check_case reports it as an
    // ordinary mismatch.
    return getter == getters.end() ? "<no getter " + attribute + ">" : getter->second(url);
}

// A name outside this chain leaves the URL as it was; such a case still passes if its expected
// values match the unchanged URL.
void set(URL& url, const std::string& attribute, const std::string& value) {
    if (attribute == "href")
        url.set_href(value);
    else if (attribute == "protocol")
        url.set_protocol(value);
    else if (attribute == "username")
        url.set_username(value);
    else if (attribute == "password")
        url.set_password(value);
    else if (attribute == "host")
        url.set_host(value);
    else if (attribute == "hostname")
        url.set_hostname(value);
    else if (attribute == "port")
        url.set_port(value);
    else if (attribute == "pathname")
        url.set_pathname(value);
    else if (attribute == "search")
        url.set_search(value);
    else if (attribute == "hash")
        url.set_hash(value);
}

std::string check_case(const std::string& attribute, const nlohmann::json& test) {
    auto url = URL::parse(test["href"].get<std::string>());
    if (!url)
        return "href does not parse";
    set(*url, attribute, test["new_value"]);
    std::ostringstream out;
    for (auto& [getter, expected] : test["expected"].items())
        wpt::compare(out, getter, get(*url, getter), expected);
    // Whatever a setter did, the result must still be a URL that reads back as itself.
    auto again = URL::parse(url->href());
    // The test for a failed parse must come first, because the right-hand side dereferences the
    // result.
    if (!again || again->href() != url->href())
        out << "href " << nlohmann::json(url->href()).dump() << " does not read back; ";
    return out.str();
}

TEST(WptSetters, EverySetterBehavesAsExpected) {
    auto data = wpt::load_data();
    ASSERT_TRUE(data.is_object());
    wpt::Expectations expectations;
    for (auto& [attribute, cases] : data.items()) {
        if (attribute == "comment")
            continue;
        for (const auto& test : cases) {
            std::string key =
                nlohmann::json::array({attribute, test["href"], test["new_value"]}).dump();
            expectations.record(key, check_case(attribute, test));
        }
    }
    expectations.finish();
}

} // namespace
} // namespace velto::url

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    velto::url::wpt::parse_arguments(argc, argv,
                                     VELTO_TEST_DATA_DIR "/wpt-url/setters_tests.json");
    return RUN_ALL_TESTS();
}
