// Runs web-platform-tests' urlpatterntestdata.json: construction (component pattern strings or the
// expected error), then test() and exec() against the case's inputs, following the defaults of the
// upstream harness (urlpattern/resources/urlpatterntests.js).

#include "url/url.h"
#include "url/url_pattern.h"
#include "wpt_support.h"

namespace velto::url {
namespace {

using nlohmann::json;

// Each case first builds a URLPattern from its JSON arguments and checks the component patterns,
// then runs exec and test on the inputs and checks the captured groups and echoed inputs. Where
// the data leaves out an expected value, it is derived from the case itself: default_pattern does
// so for patterns, check_case for match results. Conversion goes both ways, to_init for what is
// passed in and from_init for what comes back. The order of this list is shared with the field
// arrays in those two functions, which pair names and members by index.
const std::vector<std::string> component_names = {"protocol", "username", "password", "hostname",
                                                  "port",     "pathname", "search",   "hash"};

// A key the object lacks leaves its field without a value, which is distinct from a key given as
// "".
URLPatternInit to_init(const json& object) {
    URLPatternInit init;
    std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                            &init.hostname, &init.port,     &init.pathname,
                                            &init.search,   &init.hash};
    for (size_t i = 0; i < component_names.size(); ++i)
        if (object.contains(component_names[i]))
            *fields[i] = object[component_names[i]].get<std::string>();
    if (object.contains("baseURL"))
        init.base_url = object["baseURL"].get<std::string>();
    return init;
}

// Only fields that hold a value are written, so an init that came through to_init compares equal
// to the JSON it was made from.
json from_init(const URLPatternInit& init) {
    json object = json::object();
    const std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                                  &init.hostname, &init.port,     &init.pathname,
                                                  &init.search,   &init.hash};
    for (size_t i = 0; i < component_names.size(); ++i)
        if (*fields[i])
            object[component_names[i]] = **fields[i];
    if (init.base_url)
        object["baseURL"] = *init.base_url;
    return object;
}

// The final return serves any name not tested above, so callers must pass an entry of
// component_names.
std::string pattern_component(const URLPattern& pattern, const std::string& name) {
    if (name == "protocol")
        return pattern.protocol();
    if (name == "username")
        return pattern.username();
    if (name == "password")
        return pattern.password();
    if (name == "hostname")
        return pattern.hostname();
    if (name == "port")
        return pattern.port();
    if (name == "pathname")
        return pattern.pathname();
    if (name == "search")
        return pattern.search();
    return pattern.hash();
}

const URLPatternComponentResult& result_component(const URLPatternResult& result,
                                                  const std::string& name) {
    if (name == "protocol")
        return result.protocol;
    if (name == "username")
        return result.username;
    if (name == "password")
        return result.password;
    if (name == "hostname")
        return result.hostname;
    if (name == "port")
        return result.port;
    if (name == "pathname")
        return result.pathname;
    if (name == "search")
        return result.search;
    return result.hash;
}

// A case without the list has no such components, and false is the answer for every name.
bool is_exactly_empty(const json& test, const std::string& component) {
    if (!test.contains("exactly_empty_components"))
        return false;
    for (const auto& name : test["exactly_empty_components"])
        if (name == component)
            return true;
    return false;
}

// The component pattern the harness expects when expected_obj leaves it out.
std::string default_pattern(const json& test, const std::string& component) {
    static const std::map<std::string, std::vector<std::string>> earlier = {
        {"protocol", {}},
        {"username", {}},
        {"password", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    // This comes first, so a component listed as exactly empty is expected to be "" whatever the
    // arguments hold.
    if (is_exactly_empty(test, component))
        return "";
    const json& args = test["pattern"];
    std::optional<std::string> base;
    if (!args.empty() && args[0].is_object()) {
        // A component written in the init is expected back verbatim. Where the pattern gets
        // normalised, the case has to state the result in expected_obj.
        if (args[0].contains(component))
            return args[0][component];
        for (const auto& name : earlier.at(component))
            if (args[0].contains(name))
                return "*";
        if (args[0].contains("baseURL"))
            base = args[0]["baseURL"];
    }
    // A string in second place is the base URL argument, and it replaces a baseURL found in the
    // init.
    if (args.size() > 1 && args[1].is_string())
        base = args[1];
    // User name and password are not inherited from a base, so they go on to the "*" at the end.
    if (base && component != "username" && component != "password") {
        auto url = URL::parse(*base);
        if (url) {
            // By the URL standard, the protocol, search and hash getters include ":", "?" and "#".
            // Component patterns leave these out, hence scheme, query and fragment here.
            if (component == "protocol")
                return std::string(url->scheme());
            if (component == "hostname")
                return url->hostname();
            if (component == "port")
                return url->port();
            if (component == "pathname")
                return url->pathname();
            if (component == "search")
                return url->query();
            if (component == "hash")
                return url->fragment();
        }
    }
    // Reached without a base, with one that does not parse, or for user name and password.
    return "*";
}

// Emulates `new URLPattern(...pattern)`; an error where the JavaScript binding would throw.
Result<URLPattern> construct(const json& args) {
    URLPatternOptions options;
    std::optional<std::string> base;
    if (args.size() > 1) {
        // The type of the second argument selects the overload: a string is a base URL that
        // options may follow, anything else is the options themselves.
        if (args[1].is_string()) {
            base = args[1];
            if (args.size() > 2)
                options.ignore_case = args[2].value("ignoreCase", false);
        } else {
            options.ignore_case = args[1].value("ignoreCase", false);
            if (args.size() > 2) // (init, options, base) matches no overload
                return make_error(ErrorKind::Parse, "no such constructor");
        }
    }
    // The view points into the local base, which lives until create has returned.
    if (!args.empty() && args[0].is_string())
        return URLPattern::create(args[0].get<std::string>(),
                                  base ? std::optional<std::string_view>(*base) : std::nullopt,
                                  options);
    // Only a string second argument sets base, so a baseURL inside the init does not end up here.
    if (base) // an init dictionary with a separate base URL
        return make_error(ErrorKind::Parse, "base URL given with an init");
    return URLPattern::create(args.empty() ? URLPatternInit{} : to_init(args[0]), options);
}

// A group without a value becomes null, which keeps it distinct from a group that matched the
// empty string.
json groups_json(const URLPatternComponentResult& component) {
    json groups = json::object();
    for (const auto& [name, value] : component.groups)
        groups[name] = value ? json(*value) : json(nullptr);
    return groups;
}

std::string check_case(const json& test) {
    std::ostringstream out;
    auto pattern = construct(test["pattern"]);
    // A missing expected_obj becomes null, which is neither "error" nor an object: construction
    // must then succeed, but no component is compared.
    const json expected_obj = test.value("expected_obj", json());
    if (expected_obj == "error") {
        if (pattern)
            out << "constructed but must throw; ";
        return out.str();
    }
    if (!pattern)
        return "construction failed: " + pattern.error().message();
    if (expected_obj.is_object()) {
        for (const auto& component : component_names) {
            std::string expected = expected_obj.contains(component)
                                       ? expected_obj[component].get<std::string>()
                                       : default_pattern(test, component);
            wpt::compare(out, component + " pattern", pattern_component(*pattern, component),
                         expected);
        }
    }
    if (!test.contains("inputs"))
        return out.str();
    const json& inputs = test["inputs"];
    // The object is const, so the key must exist; a case with inputs therefore has to carry
    // expected_match, with null for no match.
    const json& expected_match = test["expected_match"];
    if (inputs.size() > 1 && inputs[0].is_object()) {
        // test(init, baseURL) throws in JavaScript; the C++ interface cannot express the call.
        if (expected_match != "error")
            out << "runner cannot express this call; ";
        return out.str();
    }
    std::optional<URLPatternResult> result;
    bool tested;
    // No inputs at all is treated as matching against an empty init.
    if (inputs.empty() || inputs[0].is_object()) {
        URLPatternInit init = inputs.empty() ? URLPatternInit{} : to_init(inputs[0]);
        result = pattern->exec(init);
        tested = pattern->test(init);
    } else {
        std::optional<std::string> base;
        if (inputs.size() > 1)
            base = inputs[1];
        // The view borrows from base, which must stay alive and unchanged through both calls
        // below.
        std::optional<std::string_view> base_view;
        if (base)
            base_view = *base;
        result = pattern->exec(inputs[0].get<std::string>(), base_view);
        tested = pattern->test(inputs[0].get<std::string>(), base_view);
    }
    if (tested != result.has_value())
        out << "test() and exec() disagree; ";
    // Both forms are satisfied by an empty result; an expected error is not told apart from a
    // plain non-match.
    if (expected_match.is_null() || expected_match == "error") {
        if (result)
            out << "matched but must not; ";
        return out.str();
    }
    // Earlier mismatches are kept in front of this message.
    if (!result)
        return out.str() + "did not match";
    for (const auto& component : component_names) {
        // A component the case omits is expected to have matched "" through the default "*", which
        // captures group "0" as "". An exactly empty pattern has no wildcard, so its groups object
        // is empty.
        json expected = expected_match.contains(component) ? expected_match[component]
                        : is_exactly_empty(test, component)
                            ? json{{"input", ""}, {"groups", json::object()}}
                            : json{{"input", ""}, {"groups", {{"0", ""}}}};
        const auto& actual = result_component(*result, component);
        wpt::compare(out, component + " input", actual.input, expected["input"]);
        json groups = groups_json(actual);
        // JSON objects compare by key and value, so a missing or extra group counts as a
        // difference as much as a wrong value.
        if (groups != expected["groups"])
            out << component << " groups: got " << groups.dump() << ", want "
                << expected["groups"].dump() << "; ";
    }
    // Without its own list, the case expects the result to echo the arguments it was given.
    json expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
    json actual_inputs = json::array();
    for (const auto& input : result->inputs) {
        if (auto* text = std::get_if<std::string>(&input))
            actual_inputs.push_back(*text);
        else
            actual_inputs.push_back(from_init(std::get<URLPatternInit>(input)));
    }
    if (actual_inputs != expected_inputs)
        out << "inputs: got " << actual_inputs.dump() << ", want " << expected_inputs.dump()
            << "; ";
    return out.str();
}

TEST(WptUrlPattern, EveryCaseConstructsAndMatchesAsExpected) {
    auto data = wpt::load_data();
    ASSERT_TRUE(data.is_array());
    wpt::Expectations expectations;
    for (const auto& test : data) {
        // The inputs are part of the key because one pattern may be tried against several; a case
        // without inputs gets null in that place.
        json key = json::array({test["pattern"], test.value("inputs", json())});
        expectations.record(key.dump(), check_case(test));
    }
    expectations.finish();
}

} // namespace
} // namespace velto::url

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    velto::url::wpt::parse_arguments(
        argc, argv, VELTO_TEST_DATA_DIR "/wpt-urlpattern/urlpatterntestdata.json");
    return RUN_ALL_TESTS();
}
