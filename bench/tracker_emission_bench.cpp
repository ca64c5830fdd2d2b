// `sarif import`'s translation of a 100,000-result log (parse, result walk, body) beside its
// floor: parse_json plus dump_compact of the same text. Goal: within 2x the floor. The peak
// resident memory of the process after the import pass is printed beside the file size (goal:
// the import's peak under 4x the file).
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/json.h"
#include "bench_support.h"
#include "cli/sarif_import.h"
#include "federation/scan_results.h"

namespace {

using quillmark::base::Json;
namespace base = quillmark::base;

constexpr int kResults = 100000;

// A log shaped like a linter's: one driver with rules, results spread over 2,000 files.
const std::string& sarif_text() {
    static const std::string text = [] {
        std::string out = R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"ESLint","rules":[{"id":"r0"}]}},"results":[)";
        for (int i = 0; i < kResults; ++i) {
            if (i > 0) out += ',';
            out += fmt::format(R"({{"ruleId":"r{}","level":"warning","message":{{"text":"finding {} of the run"}},)"
                               R"("locations":[{{"physicalLocation":{{"artifactLocation":{{"uri":"file:///proj/src/f{}.js"}},)"
                               R"("region":{{"startLine":{},"endLine":{}}}}}}}],"partialFingerprints":{{"h/v1":"{:016x}"}},)"
                               R"("properties":{{"tags":["style"]}}}})",
                               i % 40, i, i % 2000, i % 300 + 1, i % 300 + 3, i * 2654435761u);
        }
        out += "]}]}";
        return out;
    }();
    return text;
}

void BM_Floor(benchmark::State& state) {
    const std::string& text = sarif_text();
    for (auto _ : state) {
        Json parsed = quillmark::bench::must(base::parse_json(text));
        benchmark::DoNotOptimize(base::dump_compact(parsed));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SarifImportBody(benchmark::State& state) {
    const std::string& text = sarif_text();
    for (auto _ : state) {
        Json parsed = quillmark::bench::must(base::parse_json(text));
        auto findings = quillmark::bench::must(
            quillmark::cli::sarif::sarif_findings(parsed, std::nullopt, "/proj", "bench.sarif"));
        parsed = nullptr;
        quillmark::federation::ScanResultsBody body{findings.scan_source, std::nullopt, true, false, true,
                                                    std::move(findings.findings)};
        benchmark::DoNotOptimize(quillmark::federation::serialize(body));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["file_mib"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SarifImportBody)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
