// Cost of answering one request to kiln://localhost: lookup, brotli decompression, content type
// and, for the page, the completed policy. Goal: under 50 microseconds for /index.html.
//   cmake --preset bench && cmake --build build/bench --target content_bench
//   build/bench/bench/content/content_bench

#include "config/config.h"
#include "content/asset_table.h"
#include "content/content_server.h"

#include <benchmark/benchmark.h>

namespace {

void serve_uri(benchmark::State& state, const char* uri) {
    for (auto _ : state) {
        auto response = velto::content::serve(velto::content::embedded_assets(),
                                              velto::config::Config::get().content_security_policy(), uri);
        benchmark::DoNotOptimize(response);
    }
}

void asset_get_only(benchmark::State& state, const char* key) {
    for (auto _ : state) {
        auto bytes = velto::content::asset_get(velto::content::embedded_assets(), key);
        benchmark::DoNotOptimize(bytes);
    }
}

BENCHMARK_CAPTURE(serve_uri, index_html, "kiln://localhost/index.html");
BENCHMARK_CAPTURE(serve_uri, unknown_path_falls_back, "kiln://localhost/settings/profile");
BENCHMARK_CAPTURE(serve_uri, wordmark_png, "kiln://localhost/velto-wordmark.png");
BENCHMARK_CAPTURE(serve_uri, mark_png, "kiln://localhost/velto-mark.png");
BENCHMARK_CAPTURE(asset_get_only, index_html, "/index.html");

} // namespace
