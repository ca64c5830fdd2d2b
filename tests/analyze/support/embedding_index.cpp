// A migrated index in a project's store directory for the embedding tests.
#include "analyze/support/embedding_index.h"

#include <stdexcept>

#include <fmt/format.h>

#include "storage/embeddings.h"
#include "storage/pragma.h"
#include "storage/schema/migrate.h"

namespace quillmark::analyze::embedding_testing {
namespace {

template <class T>
T unwrap(base::Result<T> result, const std::string& what) {
    if (!result.ok()) throw std::runtime_error(what + ": " + result.error().joined());
    if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

storage::Connection make_index(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / ".kest" / "quillmark");
    auto conn = unwrap(storage::Connection::open(root / ".kest" / "quillmark" / "quillmark.db",
                                                 storage::OpenMode::ReadWriteCreate),
                       "open index");
    unwrap(storage::pragma::open_storage_connection(conn), "pragmas");
    unwrap(storage::schema::apply_migrations(conn), "migrate");
    return conn;
}

} // namespace

EmbeddingProject::EmbeddingProject() : m_index(make_index(m_dir.path())) {}

std::filesystem::path EmbeddingProject::database_path() const { return root() / ".kest" / "quillmark" / "quillmark.db"; }
std::filesystem::path EmbeddingProject::sidecar_path() const { return root() / ".kest" / "quillmark" / "embeddings.db"; }

storage::Connection& EmbeddingProject::sidecar() {
    if (!m_sidecar) m_sidecar.emplace(unwrap(storage::embeddings::open_embeddings_db_at(sidecar_path()), "sidecar"));
    return *m_sidecar;
}

void EmbeddingProject::add_entity(const EntitySpec& e) {
    auto stmt = unwrap(m_index.prepare(
                           "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, content_hash, "
                           "created_at, updated_at) VALUES (?1, 'py', 'function', ?2, ?3, ?4, ?5, "
                           "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"),
                       "prepare insert");
    unwrap(stmt.bind_all(e.id, e.name, e.short_name, e.properties, e.content_hash), "bind");
    unwrap(stmt.execute(), "insert " + e.id);
}

void EmbeddingProject::add_functions(int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = fmt::format("f{:03}", i);
        add_entity({.id = "py:function:m." + name, .name = name, .short_name = name, .content_hash = fmt::format("h{}", i)});
    }
}

void EmbeddingProject::store_vector(const std::string& entity_id, const std::string& content_hash,
                                    const std::string& model_id, const std::vector<float>& vector) {
    unwrap(storage::embeddings::upsert_embedding(sidecar(), entity_id, content_hash, model_id, vector, 1, 0.0,
                                                 "2026-01-01T00:00:00.000Z"),
           "store vector");
}

void EmbeddingProject::store_blob(const std::string& entity_id, const std::string& content_hash,
                                  const std::string& model_id, const std::string& blob) {
    auto stmt = unwrap(sidecar().prepare("INSERT INTO entity_embeddings (entity_id, content_hash, model_id, dim, vec, "
                                         "created_at, last_accessed_at) VALUES (?1, ?2, ?3, 1, ?4, 'x', 'x')"),
                       "prepare blob");
    unwrap(stmt.bind_all(entity_id, content_hash, model_id), "bind");
    unwrap(stmt.bind_blob(4, blob), "bind blob");
    unwrap(stmt.execute(), "insert blob");
}

std::vector<std::string> EmbeddingProject::sidecar_rows(const std::string& model_id) {
    auto stmt = unwrap(sidecar().prepare("SELECT entity_id, content_hash, dim, tokens_input FROM entity_embeddings "
                                         "WHERE model_id = ?1 ORDER BY entity_id, content_hash"),
                       "prepare rows");
    unwrap(stmt.bind_all(model_id), "bind");
    std::vector<std::string> out;
    while (unwrap(stmt.step(), "step"))
        out.push_back(fmt::format("{}|{}|{}|{}", unwrap(stmt.column_text(0), "id"), unwrap(stmt.column_text(1), "hash"),
                                  unwrap(stmt.column_int64(2), "dim"), unwrap(stmt.column_int64(3), "tokens")));
    return out;
}

} // namespace quillmark::analyze::embedding_testing
