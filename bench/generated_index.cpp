// Generation of the shared benchmark index: every row of one module is derived from its
// number, and the cross-module edges from a fixed seed.
#include "generated_index.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "bench_support.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::bench::generated_index {

// verb_noun picks an entry with combo % 50, so the list must hold exactly 50 verbs: with fewer the
// index runs off the end, with more the last ones are never used.
const std::vector<std::string> kVerbs = {
    "parse", "load", "save", "render", "build", "check", "merge", "split", "open", "close", "read", "write",
    "send", "fetch", "apply", "reset", "start", "stop", "scan", "index", "sort", "filter", "map", "reduce",
    "encode", "decode", "hash", "sign", "verify", "compile", "link", "emit", "format", "print", "trace", "log",
    "find", "match", "resolve", "bind", "watch", "notify", "queue", "drain", "flush", "sync", "lock", "update",
    "create", "delete"};
// Twenty stems in ten rounds, the bare stems first and then config1, index1 and so on. verb_noun
// needs all 200, while class_name takes only the first 20, so class names build on stems without a
// digit.
const std::vector<std::string> kNouns = [] {
    const std::vector<std::string> stems = {"config", "index", "entity", "edge", "token", "frame", "record",
                                            "report", "cache", "query", "path", "file", "module", "graph",
                                            "session", "request", "response", "header", "buffer", "stream"};
    std::vector<std::string> out;
    for (int i = 0; i < 10; ++i)
        for (const auto& s : stems) out.push_back(i == 0 ? s : fmt::format("{}{}", s, i));
    return out; // 200 nouns
}();

namespace {

namespace storage = quillmark::storage;
using storage::Connection;

// Module 1234 is pkg12.mod34. file_id and module_source_path split the number the same way, and
// the three must change together or ids, names and paths stop agreeing.
std::string module_name(int m) { return fmt::format("pkg{}.mod{}", m / 100, m % 100); }
std::string module_id(int m) { return "py:module:" + module_name(m); }
std::string file_id(int m) { return fmt::format("core:file:pkg{}/mod{}.py", m / 100, m % 100); }
// The noun shifts with the module number and the class number is appended, which keeps the classes
// of one module distinct. Module 3, class 1 takes noun 4 and is called token1.
std::string class_name(int m, int c) { return fmt::format("{}.{}{}", module_name(m), kNouns[(m + c) % 20], c); }

} // namespace

// 7919 shares no factor with 10000, so 10,000 consecutive function numbers get 10,000 different
// names before they repeat. Module 0, function 1 gives combo 7919: verb 19 is "index", noun 158 is
// "buffer7", hence index_buffer7. The product is taken in long long because it leaves the range of
// a 32-bit int once the function number passes about 271,000.
std::string verb_noun(int m, int j) {
    const int combo = static_cast<int>((static_cast<long long>(m) * kFunctionsPerModule + j) * 7919 % 10000);
    return kVerbs[combo % 50] + "_" + kNouns[combo / 50];
}
// The first kTopFunctionsPerModule functions sit directly in the module, the rest go to its
// classes in runs of kMethodsPerClass. The class number found here must stay below
// kClassesPerModule, or the name refers to a class that insert_entities never stores.
std::string function_name(int m, int j) {
    if (j < kTopFunctionsPerModule) return module_name(m) + "." + verb_noun(m, j);
    return class_name(m, (j - kTopFunctionsPerModule) / kMethodsPerClass) + "." + verb_noun(m, j);
}
// Here f counts functions through the whole index, module by module: f = m * kFunctionsPerModule +
// j. The edges, tags, findings and taint facts address functions by this number.
std::string function_id(int f) { return "py:function:" + function_name(f / kFunctionsPerModule, f % kFunctionsPerModule); }

// Uses the same threshold as function_name, so it holds exactly for the functions named after a
// class.
bool is_method(int f) { return f % kFunctionsPerModule >= kTopFunctionsPerModule; }

namespace {

// Functions carry a content hash, so the unresolved sites of their callers count as fresh.
std::string function_hash(int m, int j) { return fmt::format("{:064x}", m * kFunctionsPerModule + j + 1); }

// Stores each module from the outside in: file, module, classes, functions, so a parent's row
// precedes its children's. It runs inside the transaction ensure_index has opened.
void insert_entities(Connection& conn, const std::filesystem::path& root) {
    auto stmt = must(conn.prepare(
        "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
        "source_line_start, source_line_end, properties, summary, content_hash, created_at, updated_at) VALUES (?1, ?2, "
        "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    // One statement serves every entity. The source file id and path both follow from the module
    // number, and the end line is always 20 below the start.
    auto row = [&](const std::string& id, const char* plugin, const char* kind, const std::string& name,
                   const std::string& short_name, const std::optional<std::string>& parent, int m, int line,
                   const std::string& properties, const std::optional<std::string>& summary,
                   const std::optional<std::string>& content_hash = std::nullopt) {
        const std::string path = module_source_path(root, m).string();
        must(stmt.bind_all(id, plugin, kind, name, short_name, parent, file_id(m), path, line, line + 20, properties,
                           summary, content_hash));
        must(stmt.execute());
        // SQLite refuses new bindings on a statement that has been stepped but not reset, so this
        // must come before the next row's bind_all.
        stmt.reset();
    };
    for (int m = 0; m < kModules; ++m) {
        const std::string module = module_name(m);
        row(file_id(m), "core", "file", module, module, std::nullopt, m, 1, "{}", std::nullopt);
        row(module_id(m), "py", "module", module, module.substr(module.rfind('.') + 1), file_id(m), m, 1,
            R"({"language":"python"})", std::nullopt);
        for (int c = 0; c < kClassesPerModule; ++c) {
            const std::string name = class_name(m, c);
            row("py:class:" + name, "py", "class", name, name.substr(name.rfind('.') + 1), module_id(m), m, 100 + c * 200,
                R"({"docstring":"A holder of state."})", std::nullopt);
        }
        // The parent chosen here repeats the split in function_name, and insert_edges repeats it
        // again for the contains edges. A change to one needs the same change in the others, or
        // parent_id, name and edge disagree.
        for (int j = 0; j < kFunctionsPerModule; ++j) {
            const std::string name = function_name(m, j);
            const std::string parent = j < kTopFunctionsPerModule
                                           ? module_id(m)
                                           : "py:class:" + class_name(m, (j - kTopFunctionsPerModule) / kMethodsPerClass);
            // Every tenth function also carries a churn count, equal to its number j, so both
            // forms of the properties occur. Doubled braces are fmt's escape for a literal one.
            const std::string properties =
                j % 10 == 0 ? fmt::format(R"({{"docstring":"Does {} work.","git_churn_count":{}}})", verb_noun(m, j), j)
                            : fmt::format(R"({{"docstring":"Does {} work."}})", verb_noun(m, j));
            // Every twentieth function has a briefing. With 90 functions a module these are 0, 20,
            // 40, 60 and 80; the others store NULL.
            const std::optional<std::string> summary =
                j % 20 == 0 ? std::optional<std::string>(fmt::format(R"({{"briefing":{{"purpose":"{} for {}"}}}})",
                                                                     verb_noun(m, j), module))
                            : std::nullopt;
            row("py:function:" + name, "py", "function", name, verb_noun(m, j), parent, m, 10 + j * 20, properties,
                summary, function_hash(m, j));
        }
    }
}

// Random targets can repeat, and OR IGNORE lets a row that would break a uniqueness constraint
// drop out instead of ending the run. The stored total can therefore be below the number of
// attempts, and ensure_index tests it against a lower bound.
void insert_edges(Connection& conn) {
    auto stmt = must(conn.prepare(
        "INSERT OR IGNORE INTO edges (kind, from_id, to_id, properties, confidence) VALUES (?1, ?2, ?3, ?4, ?5)"));
    auto edge = [&](const char* kind, const std::string& from, const std::string& to,
                    const std::optional<std::string>& properties = std::nullopt, const char* confidence = "resolved") {
        must(stmt.bind_all(kind, from, to, properties, confidence));
        must(stmt.execute());
        stmt.reset();
    };
    // All random edges draw from this one generator in sequence, so adding, removing or moving a
    // draw changes every edge drawn after it.
    Rng rng{42};
    for (int m = 0; m < kModules; ++m) {
        edge("contains", file_id(m), module_id(m));
        for (int c = 0; c < kClassesPerModule; ++c) edge("contains", module_id(m), "py:class:" + class_name(m, c));
        for (int j = 0; j < kFunctionsPerModule; ++j) {
            const std::string parent = j < kTopFunctionsPerModule
                                           ? module_id(m)
                                           : "py:class:" + class_name(m, (j - kTopFunctionsPerModule) / kMethodsPerClass);
            edge("contains", parent, "py:function:" + function_name(m, j));
        }
        // The targets come from all modules, the importing one included.
        for (int k = 0; k < kImports / kModules; ++k) edge("imports", module_id(m), module_id(rng.below(kModules)));
        for (int c = 0; c < kClassesPerModule; ++c)
            for (int k = 0; k < 5; ++k)
                edge("references", "py:class:" + class_name(m, c),
                     "py:class:" + class_name(rng.below(kModules), rng.below(kClassesPerModule)));
    }
    for (int c = 0; c < kCalls - kDenseCalls; ++c) {
        // Callers are taken in turn, not at random, so the numbers of calls two functions attempt
        // here differ by at most one. The kDenseCalls left out of the loop are added at the end.
        const int from = c % kFunctions;
        const int m = from / kFunctionsPerModule;
        // The first pass over the functions calls within the caller's own module, later passes
        // call anywhere. With 90 functions a module, c = 95 has its caller in module 1 and its
        // target among functions 90 to 179.
        const int to = c < kFunctions ? m * kFunctionsPerModule + rng.below(kFunctionsPerModule) : rng.below(kFunctions);
        // About one call in twenty is stored as ambiguous with three candidates. These are drawn
        // independently of the target, so the list need not contain it.
        if (rng.below(20) != 0) {
            edge("calls", function_id(from), function_id(to));
            continue;
        }
        const std::string properties = fmt::format(R"({{"candidates":["{}","{}","{}"]}})", function_id(rng.below(kFunctions)),
                                                   function_id(rng.below(kFunctions)), function_id(rng.below(kFunctions)));
        edge("calls", function_id(from), function_id(to), properties, "ambiguous");
    }
    // Function j of the dense module calls j + 1, j + 5, ..., j + 77 (modulo 90): twenty others,
    // all distinct, so a walk of depth 3 from any of them passes 500 call rows.
    const int dense = kDenseModule * kFunctionsPerModule;
    for (int j = 0; j < kFunctionsPerModule; ++j)
        for (int k = 0; k < kDenseCallees; ++k)
            edge("calls", function_id(dense + j), function_id(dense + (j + 1 + 4 * k) % kFunctionsPerModule));
}

// Each tag marks the functions offset, offset + stride, and so on. FunctionTag::count() must give
// the number of rows this loop writes: ensure_index compares their sum with the table and rebuilds
// the whole index when they differ.
void insert_function_tags(Connection& conn) {
    auto stmt = must(conn.prepare("INSERT INTO entity_tags (entity_id, plugin_id, tag) VALUES (?1, 'py', ?2)"));
    for (const FunctionTag& tag : kFunctionTags)
        for (int f = tag.offset; f < kFunctions; f += tag.stride) {
            must(stmt.bind_all(function_id(f), tag.tag));
            must(stmt.execute());
            stmt.reset();
        }
}

// Sites in random functions whose callee expressions end in one of the 10,000 function short
// names, so each name is matched by about twenty sites.
void insert_unresolved_sites(Connection& conn) {
    auto stmt = must(conn.prepare(
        "INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, site_key, site_ordinal, "
        "source_file_id, source_byte_start, source_byte_end, callee_expr, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8, '2026-01-01T00:00:00.000Z')"));
    Rng rng{4242};
    for (int i = 0; i < kUnresolvedSites; ++i) {
        const int f = rng.below(kFunctions);
        const int m = f / kFunctionsPerModule;
        const int j = f % kFunctionsPerModule;
        // The name is that of some real function short name, chosen independently of the calling
        // function.
        const std::string name = verb_noun(rng.below(kModules), rng.below(kFunctionsPerModule));
        // The three spellings alternate: parse_config, self.parse_config, helpers.parse_config. A
        // lookup by short name has to match the end of the expression, not the whole of it.
        const std::string expr = i % 3 == 0 ? name : (i % 3 == 1 ? "self." + name : "helpers." + name);
        // The hash must be the one insert_entities stored for the caller, or the site would count
        // as stale. The byte ranges are made up, each 10 bytes long and starting between 100 and
        // 1099.
        must(stmt.bind_all(function_id(f), function_hash(m, j), fmt::format("site{}", i), i, file_id(m), 100 + i % 1000,
                           110 + i % 1000, expr));
        must(stmt.execute());
        stmt.reset();
    }
}

// The literal bounds in insert_findings and insert_guidance (5, 5, 6 and 7) are the lengths of
// these four arrays and must change with them.
const char* const kFindingKinds[] = {"defect", "fact", "classification", "metric", "suggestion"};
const char* const kSeverities[] = {"INFO", "WARN", "ERROR", "CRITICAL", "NONE"};
// "open" is listed three times in six, so about half of the findings are open.
const char* const kStatuses[] = {"open", "open", "open", "acknowledged", "suppressed", "promoted_to_issue"};
const char* const kScopeLevels[] = {"project", "subsystem", "package", "module", "class", "function", "unranked"};

// One run and its findings over a month of created_at: the first kHotFindings on kHotEntity,
// the rest spread over the functions.
void insert_findings(Connection& conn) {
    // The run is stored before the findings that name it. Its completion time is the one
    // dated_repo.h places its file and commit dates before, so the two must move together.
    must(conn.execute_batch(fmt::format("INSERT INTO runs (id, started_at, completed_at, config, stats, status) VALUES "
                                        "('{}', '2026-11-01T00:00:00.000Z', '2026-11-01T00:10:00.000Z', '{{}}', "
                                        "'{{}}', 'completed')",
                                        kRunId)));
    auto stmt = must(conn.prepare(
        "INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, confidence, entity_id, "
        "related_entities, message, evidence, properties, supports, supported_by, status, created_at, updated_at) "
        "VALUES (?1, 'bench', '1', ?2, ?3, ?4, ?5, 0.8, ?6, '[]', ?7, '{}', '{}', '[]', '[]', ?8, ?9, ?9)"));
    Rng rng{7};
    for (int i = 0; i < kFindings; ++i) {
        // The hot findings take no draw for the function, so changing kHotFindings shifts the
        // random values of the findings after them.
        const int f = i < kHotFindings ? kHotEntity : rng.below(kFunctions);
        // Days run from 1 to 30, which November has, and each field is zero-padded, so the text
        // sorts in time order.
        const std::string created = fmt::format("2026-11-{:02}T{:02}:{:02}:{:02}.000Z", 1 + rng.below(30), rng.below(24),
                                                rng.below(60), rng.below(60));
        // The rule ids cycle through 40 values, QKRN-BENCH-00 to QKRN-BENCH-39. The created time
        // is bound once and fills both created_at and updated_at.
        must(stmt.bind_all(fmt::format("finding-{:06}", i), kRunId, fmt::format("QKRN-BENCH-{:02}", i % 40),
                           kFindingKinds[rng.below(5)], kSeverities[rng.below(5)], function_id(f),
                           fmt::format("finding {} of the bench run", i), kStatuses[rng.below(6)], created));
        must(stmt.execute());
        stmt.reset();
    }
}

// Whether the index's source paths lie under `root` (an index built for another place does not).
bool stored_under(Connection& conn, const std::filesystem::path& root) {
    // One row is enough to decide: all source paths of an index are built from the same root, so
    // file 0 stands for the rest.
    auto stmt = must(conn.prepare("SELECT count(*) FROM entities WHERE id = ?1 AND source_file_path = ?2"));
    must(stmt.bind_all(file_id(0), module_source_path(root, 0).string()));
    return must(stmt.step()) && must(stmt.column_int64(0)) == 1;
}

// Sheets at every scope level (and one unranked), with kind, tag, path and taint-group rules.
void insert_guidance(Connection& conn) {
    auto sheet = must(conn.prepare(
        "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) VALUES "
        "(?1, 'quillmark', 'guidance', ?2, ?2, ?3, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"));
    auto edge = must(conn.prepare("INSERT INTO edges (kind, from_id, to_id) VALUES ('guides', ?1, ?2)"));
    for (int i = 0; i < kGuidanceSheets; ++i) {
        const std::string name = fmt::format("bench.sheet{:03}", i);
        std::string rule;
        // The four rule types cycle by i % 4 and the seven scope levels by i % 7, so 28
        // consecutive sheets cover every pairing.
        switch (i % 4) {
        case 0: rule = R"({"type":"kind","value":"function"})"; break;
        // Only sheets with i % 4 == 1 get here, so the packages named are 1, 5, 9 and so on up to
        // 97; sheet 105 names pkg5 again.
        case 1: rule = fmt::format(R"({{"type":"path","pattern":"pkg{}/**"}})", i % 100); break;
        case 2: rule = R"({"type":"tag","value":"hot"})"; break;
        default: rule = R"({"type":"tarnwick_group","group":"sql"})"; break;
        }
        // The day stays within 1 to 28, and every ninth sheet, from sheet 0 on, is pinned.
        const std::string properties = fmt::format(
            R"({{"scope_level":"{}","content":"Guidance {} for the bench.","match_rules":[{}],"authored_at":"2026-10-{:02}T00:00:00Z","pinned":{}}})",
            kScopeLevels[i % 7], i, rule, 1 + i % 28, i % 9 == 0 ? "true" : "false");
        must(sheet.bind_all("quillmark:guidance:" + name, name, properties));
        must(sheet.execute());
        sheet.reset();
        // The first kGuidesEdges sheets are also tied to the hot function by an explicit edge,
        // besides whatever their match rules select.
        if (i < kGuidesEdges) {
            must(edge.bind_all("quillmark:guidance:" + name, function_id(kHotEntity)));
            must(edge.execute());
            edge.reset();
        }
    }
}

// Facts go to every kTaintFactStride-th function. The last number, (kTaintFacts - 1) *
// kTaintFactStride, must stay below kFunctions, or a fact would name a function that is not
// stored.
void insert_taint_facts(Connection& conn) {
    auto stmt = must(conn.prepare("INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, updated_at) VALUES "
                                  "(?1, ?2, '2026-11-02T00:00:00.000Z')"));
    for (int i = 0; i < kTaintFacts; ++i) {
        must(stmt.bind_all(function_id(i * kTaintFactStride),
                           fmt::format(R"({{"tier":{},"group":"g{}","flows":[{{"source":"request","sink":"sql"}}]}})",
                                       i % 4, i % 10)));
        must(stmt.execute());
        stmt.reset();
    }
}

// Replaces the findings, the run, the guidance and the taint facts, and leaves the expensive
// modules, functions and calls alone. It serves both a new index and an older one whose counts are
// out of date.
void insert_catalogue_rows(Connection& conn) {
    fmt::print(stderr, "adding {} findings, {} guidance sheets and {} taint facts\n", kFindings, kGuidanceSheets,
               kTaintFacts);
    must(conn.execute_batch("PRAGMA foreign_keys = OFF; BEGIN; DELETE FROM findings; DELETE FROM runs; "
                            "DELETE FROM tarnwick_taint_facts; DELETE FROM edges WHERE kind = 'guides'; "
                            "DELETE FROM entities WHERE kind = 'guidance';"));
    insert_findings(conn);
    insert_guidance(conn);
    insert_taint_facts(conn);
    // The checkpoint has to follow the COMMIT; it moves the log into the database file and cuts
    // the log to zero length.
    must(conn.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
}

std::int64_t count_of(Connection& conn, const char* sql) { return must(conn.query_int64(sql)); }

// An index generated before the dense module existed has one or two calls from its functions.
bool dense_module_present(Connection& conn) {
    // Only the dense module's first function is looked at.
    auto stmt = must(conn.prepare("SELECT COUNT(*) FROM edges WHERE kind = 'calls' AND from_id = ?1"));
    must(stmt.bind_all(function_id(kDenseModule * kFunctionsPerModule)));
    return must(stmt.step()) && must(stmt.column_int64(0)) >= kDenseCallees;
}

} // namespace

// Counts tag rows, not distinct functions: a function with two tags counts twice, as it does in
// entity_tags.
int tagged_function_count() {
    int total = 0;
    for (const FunctionTag& tag : kFunctionTags) total += tag.count();
    return total;
}

// Maps /data/q.db to /data/q.db.project and creates that directory. weakly_canonical accepts an
// index that does not exist yet, while canonical needs the directory made just before it. The
// resolved form matters because stored_under compares paths as text.
std::filesystem::path project_root_for(const std::filesystem::path& index) {
    std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(index));
    root += ".project";
    std::filesystem::create_directories(root);
    return std::filesystem::canonical(root);
}

std::filesystem::path link_project_store(const std::filesystem::path& index) {
    const std::filesystem::path root = project_root_for(index);
    const std::filesystem::path store = root / ".kest" / "quillmark";
    std::filesystem::create_directories(store);
    std::error_code ignored;
    // create_symlink fails when the name is taken, so an earlier link goes first; remove deletes
    // the link and not the index it points to.
    std::filesystem::remove(store / "quillmark.db", ignored);
    // The target is made absolute because a relative one would be resolved from the store
    // directory, not from the working directory.
    std::filesystem::create_symlink(std::filesystem::absolute(index), store / "quillmark.db");
    return root;
}

std::filesystem::path module_source_path(const std::filesystem::path& root, int m) {
    return root / fmt::format("pkg{}", m / 100) / fmt::format("mod{}.py", m % 100);
}

std::string module_source_text(int m) {
    std::string text;
    for (int line = 1; line <= 10 + kFunctionsPerModule * 20 + 20; ++line)
        text += fmt::format("# {} line {}\n", module_name(m), line);
    return text;
}

// The default is relative, so without the variable each working directory gets an index of its
// own.
std::filesystem::path cached_index_path() {
    const char* configured = std::getenv("QUILLMARK_BENCH_INDEX");
    return configured != nullptr ? std::filesystem::path(configured) : std::filesystem::path("query_bench.db");
}

// Ends in one of three ways: the index at the path is kept as it is, only its catalogue rows are
// replaced, or it is removed and generated anew.
void ensure_index(const std::filesystem::path& path) {
    const std::filesystem::path root = project_root_for(path);
    if (std::filesystem::exists(path)) {
        Connection conn = must(Connection::open(path, storage::OpenMode::ReadWrite));
        // Guidance sheets are entities too but belong to the replaceable rows, so they are left
        // out here; otherwise a changed number of sheets would force a full rebuild.
        const std::int64_t structural = count_of(conn, "SELECT COUNT(*) FROM entities WHERE kind <> 'guidance'");
        if (structural == kEntities && must(storage::query::count_edges(conn)) > 2900000 &&
            count_of(conn, "SELECT COUNT(*) FROM entity_unresolved_call_sites") == kUnresolvedSites &&
            count_of(conn, "SELECT COUNT(*) FROM entity_tags") == tagged_function_count() &&
            dense_module_present(conn) && stored_under(conn, root)) {
            // Reached only when the structural rows fit, so a mismatch here costs just the
            // catalogue rows.
            if (count_of(conn, "SELECT COUNT(*) FROM findings") != kFindings ||
                count_of(conn, "SELECT COUNT(*) FROM entities WHERE kind = 'guidance'") != kGuidanceSheets ||
                count_of(conn, "SELECT COUNT(*) FROM tarnwick_taint_facts") != kTaintFacts)
                insert_catalogue_rows(conn);
            return;
        }
        std::filesystem::remove(path);
    }
    fmt::print(stderr, "generating {} entities and about 3,000,000 edges into {}\n", kEntities, path.native());
    const auto started = std::chrono::steady_clock::now();
    Connection conn = must(Connection::open(path, storage::OpenMode::ReadWriteCreate));
    must(storage::pragma::open_storage_connection(conn));
    must(storage::schema::apply_migrations(conn));
    // A negative cache_size is in KiB, so this allows nearly 2 GiB of page cache. The single
    // transaction spares a commit for each of the millions of rows.
    must(conn.execute_batch("PRAGMA foreign_keys = OFF; PRAGMA cache_size = -2000000; BEGIN;"));
    insert_entities(conn, root);
    insert_edges(conn);
    insert_unresolved_sites(conn);
    insert_function_tags(conn);
    // The structural rows are committed before the catalogue rows start. If the second step fails,
    // the next call finds the structure intact and repeats only that step.
    must(conn.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    insert_catalogue_rows(conn);
    fmt::print(stderr, "generated {} edges in {:.0f} s\n", must(storage::query::count_edges(conn)),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

} // namespace quillmark::bench::generated_index
