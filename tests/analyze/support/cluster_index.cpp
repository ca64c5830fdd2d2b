// Clustering test index helpers.
#include "cluster_index.h"

#include "storage/pragma.h"
#include "storage/schema/migrate.h"

namespace quillmark::analyze::testing {

namespace {

namespace cmd = storage::writer::cmd;
constexpr const char* kStamp = "2026-02-01T00:00:00.000Z";

storage::Connection migrated(const std::filesystem::path& path) {
    auto conn = must(storage::Connection::open(path, storage::OpenMode::ReadWriteCreate), "open index");
    must(storage::pragma::open_storage_connection(conn), "index pragmas");
    must(storage::schema::apply_migrations(conn), "migrate index");
    return conn;
}

cmd::InsertEntity entity(const std::string& plugin, const std::string& kind, const std::string& name) {
    cmd::InsertEntity c;
    c.entity.id = plugin + ":" + kind + ":" + name;
    c.entity.plugin_id = plugin;
    c.entity.kind = kind;
    c.entity.name = name;
    c.entity.short_name = name;
    c.entity.properties = "{}";
    c.created_at = kStamp;
    c.updated_at = kStamp;
    return c;
}

} // namespace

ClusterIndex::ClusterIndex() : m_index(m_dir / "quillmark.db") {
    m_reader.emplace(migrated(m_index));
    m_writer.emplace(must(storage::writer::spawn_writer(m_index, 50, 256), "spawn writer"));
}

ClusterIndex::~ClusterIndex() {
    if (!m_writer) return;
    m_writer->sender = storage::writer::WriterSender(nullptr);
    (void)m_writer->join_handle.join();
}

void ClusterIndex::begin(const std::string& run_id) { ok(cmd::BeginRun{run_id, kStamp, "{}", std::nullopt}); }

void ClusterIndex::commit(const std::string& run_id) {
    ok(cmd::CommitRun{run_id, storage::writer::RunStatus::Completed, kStamp, "{}"});
}

void ClusterIndex::modules(const std::vector<std::string>& names) {
    for (const auto& name : names) ok(entity("py", "module", name));
}

void ClusterIndex::function(const std::string& module, const std::string& name) {
    auto c = entity("py", "function", name);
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
    if (kind != "contains") {
        c.edge.source_byte_start = 0;
        c.edge.source_byte_end = 1;
    }
    ok(std::move(c));
}

void ClusterIndex::taint(const std::string& entity_id, const std::string& document) {
    cmd::UpsertTaintFacts c;
    c.fact.entity_id = entity_id;
    c.fact.tarnwick_json = document;
    c.fact.updated_at = kStamp;
    ok(std::move(c));
}

std::int64_t ClusterIndex::count(const std::string& sql) { return must(m_reader->query_int64(sql), sql); }

std::optional<std::string> ClusterIndex::text(const std::string& sql) {
    auto stmt = must(m_reader->prepare(sql), sql);
    if (!must(stmt.step(), sql)) return std::nullopt;
    return must(stmt.column_opt_text(0), sql);
}

std::vector<std::string> ClusterIndex::column(const std::string& sql) {
    auto stmt = must(m_reader->prepare(sql), sql);
    std::vector<std::string> out;
    while (must(stmt.step(), sql)) out.push_back(must(stmt.column_text(0), sql));
    return out;
}

} // namespace quillmark::analyze::testing
