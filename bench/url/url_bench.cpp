// Cost of URL parsing + serialization, per URL.
//   ParseHref/WptInputs  every urltestdata.json input that parses (against its base), in turn
//   ParseHref/Typical    URLs of the kind the program handles on every navigation
// Run: cmake --preset bench && cmake --build build/bench --target url_bench &&
//      build/bench/bench/url/url_bench [data file]
// Published per-URL figures of the fastest C++ WHATWG parsers are around 100-300 ns for typical
// URLs on a desktop core; the goal is to stay within twice that.

#include "url/url.h"
#include "url/url_pattern.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

using velto::url::URL;

std::string g_data_file = VELTO_TEST_DATA_DIR "/wpt-url/urltestdata.json";

struct Case {
    std::string input;
    std::optional<URL> base;
};

std::vector<Case> load_wpt_cases() {
    std::ifstream in(g_data_file);
    auto data = nlohmann::json::parse(in);
    std::vector<Case> cases;
    for (const auto& test : data) {
        if (!test.is_object() || test.value("failure", false))
            continue;
        Case c{test["input"], std::nullopt};
        if (!test["base"].is_null())
            c.base = URL::parse(test["base"].get<std::string>());
        cases.push_back(std::move(c));
    }
    return cases;
}

void run(benchmark::State& state, const std::vector<Case>& cases) {
    size_t bytes = 0;
    for (const Case& c : cases)
        bytes += c.input.size();
    for (auto _ : state) {
        for (const Case& c : cases) {
            auto url = URL::parse(c.input, c.base ? &*c.base : nullptr);
            if (url) {
                std::string href = url->href();
                benchmark::DoNotOptimize(href);
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cases.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    // Mean wall time per URL, the figure the goal is stated in.
    state.counters["ns_per_url"] = benchmark::Counter(
        static_cast<double>(state.iterations() * cases.size()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

void BM_ParseHref_WptInputs(benchmark::State& state) {
    static const std::vector<Case> cases = load_wpt_cases();
    run(state, cases);
}
BENCHMARK(BM_ParseHref_WptInputs);

void BM_ParseHref_Typical(benchmark::State& state) {
    static const std::vector<Case> cases = {
        {"https://app.velto.io/", std::nullopt},
        {"https://app.velto.io/dashboard/posts?tab=scheduled&page=2#top", std::nullopt},
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=123.apps.googleusercontent.com"
         "&redirect_uri=http%3A%2F%2F127.0.0.1%3A47821%2F&response_type=code&scope=openid",
         std::nullopt},
        {"http://127.0.0.1:47821/?code=4%2F0AX4XfWh&state=xyz", std::nullopt},
        {"velto:auth/callback?code=abc&state=def", std::nullopt},
        {"kiln://localhost/index.html", std::nullopt},
        {"https://www.linkedin.com/oauth/v2/authorization?response_type=code", std::nullopt},
        {"https://cdn.example.com/assets/index-D15OINgn.js", std::nullopt},
    };
    run(state, cases);
}
BENCHMARK(BM_ParseHref_Typical);

// The access check runs a remote pattern against the page URL on every command call.
void BM_PatternTest_Origin(benchmark::State& state) {
    static const auto pattern = velto::url::URLPattern::create("https://app.velto.io/*");
    const std::string url = "https://app.velto.io/dashboard/posts?tab=scheduled&page=2#top";
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern->test(url));
}
BENCHMARK(BM_PatternTest_Origin);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 1)
        g_data_file = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
