// Clustering test index helpers.
#include "cluster_index.h"

namespace quillmark::analyze::testing {

namespace {

namespace cmd = storage::writer::cmd;
// Writes small dependency graphs into the index as writer commands passed to the inherited ok(). A
// test opens a run with begin, adds modules, functions and edges by bare name, and closes the run
// with commit under the same run id. The static id helpers turn names into entity ids, and the
// edge methods meet in edge(). One fixed stamp serves wherever a time is needed, so rows don't
// depend on the clock.
constexpr const char* kClusterStamp = "2026-02-01T00:00:00.000Z";

} // namespace

void ClusterIndex::begin(const std::string& run_id) { ok(cmd::BeginRun{run_id, kClusterStamp, "{}", std::nullopt}); }

void ClusterIndex::commit(const std::string& run_id) {
    ok(cmd::CommitRun{run_id, storage::writer::RunStatus::Completed, kClusterStamp, "{}"});
}

void ClusterIndex::modules(const std::vector<std::string>& names) {
    for (const auto& name : names) ok(quillmark::testing::entity_command(module_id(name), kClusterStamp));
}

void ClusterIndex::function(const std::string& module, const std::string& name) {
    auto c = quillmark::testing::entity_command(function_id(name), kClusterStamp);
    // Containment is stored twice, as the parent id here and as the edge below; the two must name
    // the same module.
    c.entity.parent_id = module_id(module);
    ok(std::move(c));
    edge("contains", module_id(module), function_id(name));
}

void ClusterIndex::imports(const std::string& from_module, const std::string& to_module) {
    edge("imports", module_id(from_module), module_id(to_module));
}

void ClusterIndex::calls(const std::string& from_function, const std::string& to_function) {
    edge("calls", function_id(from_function), function_id(to_function));
}

void ClusterIndex::references(const std::string& from_module, const std::string& to_module) {
    edge("references", module_id(from_module), module_id(to_module));
}

void ClusterIndex::edge(const std::string& kind, const std::string& from, const std::string& to) {
    cmd::InsertEdge c;
    c.edge.kind = kind;
    c.edge.from_id = from;
    c.edge.to_id = to;
    // Dependency edges carry a source range, here the dummy bytes 0 to 1; a contains edge leaves
    // its range unset.
    if (kind != "contains") {
        c.edge.source_byte_start = 0;
        c.edge.source_byte_end = 1;
    }
    ok(std::move(c));
}

// Takes a full entity id, such as module_id("a"), which is "py:module:a", and not a bare name.
void ClusterIndex::taint(const std::string& entity_id, const std::string& document) {
    cmd::UpsertTaintFacts c;
    c.fact.entity_id = entity_id;
    c.fact.tarnwick_json = document;
    c.fact.updated_at = kClusterStamp;
    ok(std::move(c));
}

} // namespace quillmark::analyze::testing
