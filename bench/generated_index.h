// The large synthetic index the read benchmarks share: 1,000,000 entities (files, modules,
// classes, functions), 3,000,000 edges (contains, calls with 5% ambiguous, imports,
// references) and 200,000 unresolved call sites, generated once (a few minutes) and reused
// while it holds the expected rows. Among the calls, one dense module whose 90 functions call 20
// of its others each, so that call-path walks from it meet their edge budget; among the
// functions, tagged ones (tests, deprecated, entry points, dynamic dispatch, framework handlers)
// for the facets and the reachability tools. Source paths lie under a project directory beside the
// index, so tools that look a file up on disk can be timed against it. Beside them the
// catalogue's rows: one run with 50,000 findings, 100 guidance sheets and 10,000 taint facts,
// added to an index that lacks them without rebuilding the rest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmark::bench::generated_index {

constexpr int kModules = 10000;
constexpr int kClassesPerModule = 8;
constexpr int kMethodsPerClass = 10;
constexpr int kTopFunctionsPerModule = 10;
constexpr int kFunctionsPerModule = kTopFunctionsPerModule + kClassesPerModule * kMethodsPerClass;
constexpr int kFunctions = kModules * kFunctionsPerModule;                 // 900,000
constexpr int kEntities = kModules * (2 + kClassesPerModule) + kFunctions; // 1,000,000
constexpr int kContains = kModules * (1 + kClassesPerModule) + kFunctions; // 990,000
constexpr int kImports = kModules * 10;                                    // 100,000
constexpr int kReferences = kModules * kClassesPerModule * 5;              // 400,000
constexpr int kCalls = 3000000 - kContains - kImports - kReferences;       // 1,510,000
constexpr int kUnresolvedSites = 200000;

// The dense module's calls replace as many of the random cross-module calls, so the totals stay.
constexpr int kDenseModule = 5000; // pkg50.mod0
constexpr int kDenseCallees = 20;
constexpr int kDenseCalls = kFunctionsPerModule * kDenseCallees; // 1,800

// Function tags: function f carries a tag when f % stride == offset, so each tag's holders
// spread evenly over the modules.
struct FunctionTag {
    const char* tag;
    int stride;
    int offset;
    int count() const { return kFunctions / stride; }
};
inline constexpr FunctionTag kFunctionTags[] = {
    {"test", 180, 0},               // 5,000, the first function of every other module
    {"deprecated", 15, 7},          // 60,000
    {"entry-point", 90, 1},         // 10,000, the second function of every module
    {"dynamic-dispatch", 900, 5},   // 1,000
    {"framework-handler", 900, 6}}; // 1,000
int tagged_function_count();        // all of kFunctionTags' rows

constexpr int kFindings = 50000;
constexpr int kHotFindings = 200; // of kFindings, all on kHotEntity
constexpr int kGuidanceSheets = 100;
constexpr int kGuidesEdges = 10; // from the first sheets to kHotEntity
constexpr int kTaintFacts = 10000;
constexpr int kTaintFactStride = 90; // function f * 90 carries fact f
constexpr int kHotEntity = 0;        // a function number
inline constexpr const char* kRunId = "bench-run";

extern const std::vector<std::string> kVerbs; // 50 verbs
extern const std::vector<std::string> kNouns; // 200 nouns

// A small deterministic generator (splitmix64), so every run builds and samples the same rows.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// Function j of module m is named "<module>.<verb_noun>" at module level (the first ten) and
// "<module>.<class>.<verb_noun>" for the methods, ten per class.
std::string verb_noun(int m, int j);
std::string function_name(int m, int j);
// Function f counts over all modules: module f / kFunctionsPerModule, function f % kFunctionsPerModule.
std::string function_id(int f);
bool is_method(int f);

// QUILLMARK_BENCH_INDEX, or query_bench.db in the working directory.
std::filesystem::path cached_index_path();

// The project directory whose files the index's source paths name: "<index>.project" beside
// the index, as an absolute path without symbolic links. Only the directory is made; the
// files a benchmark reads it creates itself (module_source_text).
std::filesystem::path project_root_for(const std::filesystem::path& index);
// project_root_for(index) with its store directory holding a symbolic link to the index as its
// quillmark.db (an earlier link replaced), so `quillmark serve --path` on it serves the index.
std::filesystem::path link_project_store(const std::filesystem::path& index);
// Module m's source path under `root` ("<root>/pkg<m/100>/mod<m%100>.py"), and a text whose
// lines cover every stored line range of the module.
std::filesystem::path module_source_path(const std::filesystem::path& root, int m);
std::string module_source_text(int m);

// Leaves a complete generated index at `path`: the file there when it holds the expected rows,
// else a fresh one (what was there is removed first). Progress goes to stderr.
void ensure_index(const std::filesystem::path& path);

} // namespace quillmark::bench::generated_index
