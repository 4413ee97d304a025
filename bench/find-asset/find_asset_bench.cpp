// Time of one find_asset call for the application script: the script the page's index.html
// loads as a module, decoded afresh from the embedded table as every page load asks for it.

#include "assets/page_assets.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>

namespace {

using tarvelin::assets::embedded_page_assets;
using tarvelin::assets::EmbeddedAssets;

// The src of the first module script in index.html, e.g. "/assets/index-abc123.js".
std::optional<std::string> application_script_path(const EmbeddedAssets& assets)
{
    auto html = assets.find_asset("/index.html");
    if (!html)
        return std::nullopt;
    std::string text(html->begin(), html->end());
    std::smatch match;
    static const std::regex script(R"re(<script[^>]*type="module"[^>]*src="([^"]+)")re");
    if (!std::regex_search(text, match, script))
        return std::nullopt;
    std::string path = match[1].str();
    if (path.starts_with("./"))
        path.erase(0, 1);
    if (!path.starts_with("/"))
        path = "/" + path;
    return path;
}

void find_asset_application_script(benchmark::State& state)
{
    EmbeddedAssets assets(embedded_page_assets());
    auto path = application_script_path(assets);
    if (!path) {
        state.SkipWithError("no module script in /index.html");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto body = assets.find_asset(*path);
        benchmark::DoNotOptimize(body);
        bytes = body ? body->size() : 0;
    }
    state.SetLabel(*path);
    state.counters["plain_bytes"] = static_cast<double>(bytes);
    state.counters["stored_bytes"] = 0;
    for (const auto& [entry_path, stored] : assets.list_assets())
        if (entry_path == *path)
            state.counters["stored_bytes"] = static_cast<double>(stored.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

} // namespace

BENCHMARK(find_asset_application_script)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
