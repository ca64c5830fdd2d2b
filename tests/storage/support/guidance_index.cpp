// Guidance test index helpers.
#include "guidance_index.h"

#include "index_fixture.h"
#include "storage/schema/migrations.h"

namespace quillmark::storage::testing {
namespace {

// Runs in two stages: make_index migrates the file through a connection of its own, and only then
// is a second one opened for the fixture to keep.
Connection open_migrated(const std::filesystem::path& path) {
    make_index(path, schema::kSchemaVersion);
    return open_writer(path);
}

} // namespace

// Members initialise in declaration order, so the directory exists before the path is built from
// it and the path before the connection opens it. Destruction runs the other way, so the
// connection goes before its directory. Keep that order in the header.
GuidanceIndex::GuidanceIndex() : db_path(dir.path() / "quillmark.db"), conn(open_migrated(db_path)) {}

void GuidanceIndex::add_entity(const std::string& id, const std::string& kind,
                               const std::optional<std::string>& source_path) {
    // ?1 is used three times, so name and short_name equal the id and three binds are enough.
    auto stmt = QM_ASSERT_OK(conn.prepare(
        "INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, properties, created_at, "
        "updated_at) VALUES (?1, 'test', ?2, ?1, ?1, ?3, '{}', '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z')"));
    QM_ASSERT_OK(stmt.bind_all(id, kind, source_path));
    QM_ASSERT_OK(stmt.execute());
}

void GuidanceIndex::add_edge(const std::string& kind, const std::string& from, const std::string& to) {
    auto stmt = QM_ASSERT_OK(conn.prepare("INSERT INTO edges (kind, from_id, to_id) VALUES (?1, ?2, ?3)"));
    QM_ASSERT_OK(stmt.bind_all(kind, from, to));
    QM_ASSERT_OK(stmt.execute());
}

void GuidanceIndex::add_tag(const std::string& entity_id, const std::string& tag, const std::string& plugin_id) {
    auto stmt = QM_ASSERT_OK(conn.prepare("INSERT INTO entity_tags (entity_id, plugin_id, tag) VALUES (?1, ?2, ?3)"));
    QM_ASSERT_OK(stmt.bind_all(entity_id, plugin_id, tag));
    QM_ASSERT_OK(stmt.execute());
}

void GuidanceIndex::add_summary(const std::string& entity_id, const std::string& variant) {
    // `variant` is stored as the content hash while the other descriptive columns are constants.
    // Adding "a" and "b" for one entity gives two rows that differ only there, and summaries_of
    // then returns 2.
    auto stmt = QM_ASSERT_OK(conn.prepare(
        "INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint, "
        "summary_json, cost_usd, tokens_input, tokens_output, created_at, last_accessed_at, caller_count, fan_out) "
        "VALUES (?1, ?2, 'p', 'm', 'g', '{}', 0.0, 0, 0, 'c', 'a', 0, 0)"));
    QM_ASSERT_OK(stmt.bind_all(entity_id, variant));
    QM_ASSERT_OK(stmt.execute());
}

std::int64_t GuidanceIndex::summaries_of(const std::string& entity_id) {
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT count(*) FROM summary_cache WHERE entity_id = ?1"));
    QM_ASSERT_OK(stmt.bind_all(entity_id));
    // An aggregate without GROUP BY gives exactly one row even when nothing matches, so one step
    // suffices and an unknown entity counts as 0.
    QM_ASSERT_OK(stmt.step());
    return QM_ASSERT_OK(stmt.column_int64(0));
}

} // namespace quillmark::storage::testing
