// A migrated index in a project's store directory for the embedding tests.
#include "analyze/support/embedding_index.h"

#include <fmt/format.h>

#include "storage/embeddings/embeddings.h"
#include "support/must.h"
#include "support/storage/index_writer.h"

namespace quillmark::analyze::embedding_testing {
namespace {

using quillmark::testing::must;

// Prepares a temporary project whose index is migrated at construction and whose embeddings
// sidecar is opened when first needed. Entities go into the index by plain SQL, without a writer
// or a run, while vectors and blobs go into the sidecar. The two databases are tied together by
// entity id and content hash, so a test chooses matching or differing hashes to set up the case it
// wants. Results of the fallible storage calls pass through must.
storage::Connection make_index(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / ".kest" / "quillmark");
    return quillmark::testing::migrated_index(root / ".kest" / "quillmark" / "quillmark.db");
}

} // namespace

// m_dir is declared before m_index, so the directory exists when the index is created in it, and
// both connections are destroyed before the directory. Keep that member order.
EmbeddingProject::EmbeddingProject() : m_index(make_index(m_dir.path())) {}

std::filesystem::path EmbeddingProject::database_path() const { return root() / ".kest" / "quillmark" / "quillmark.db"; }
std::filesystem::path EmbeddingProject::sidecar_path() const { return root() / ".kest" / "quillmark" / "embeddings.db"; }

storage::Connection& EmbeddingProject::sidecar() {
    // Later calls reuse this connection, so the returned reference stays good as long as the
    // project lives. A test about a sidecar that doesn't exist yet must avoid the methods that
    // call this one.
    if (!m_sidecar) m_sidecar.emplace(must(storage::embeddings::open_embeddings_db_at(sidecar_path()), "sidecar"));
    return *m_sidecar;
}

void EmbeddingProject::add_entity(const EntitySpec& e) {
    auto stmt = must(m_index.prepare(
                         "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, content_hash, "
                         "created_at, updated_at) VALUES (?1, 'py', 'function', ?2, ?3, ?4, ?5, "
                         "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"),
                     "prepare insert");
    // Values bind by position and must follow the numbering ?1 to ?5 in the statement; plug-in,
    // kind and times are fixed there.
    must(stmt.bind_all(e.id, e.name, e.short_name, e.properties, e.content_hash), "bind");
    must(stmt.execute(), "insert " + e.id);
}

void EmbeddingProject::add_functions(int count) {
    for (int i = 0; i < count; ++i) {
        // Padding makes text order equal number order up to f999; f1000 would sort before f101.
        // For i = 7 the id is "py:function:m.f007" and the hash "h7", which is not padded.
        const std::string name = fmt::format("f{:03}", i);
        add_entity({.id = "py:function:m." + name, .name = name, .short_name = name, .content_hash = fmt::format("h{}", i)});
    }
}

void EmbeddingProject::store_vector(const std::string& entity_id, const std::string& content_hash,
                                    const std::string& model_id, const std::vector<float>& vector) {
    must(storage::embeddings::upsert_embedding(sidecar(), entity_id, content_hash, model_id, vector, 1, 0.0,
                                               "2026-01-01T00:00:00.000Z"),
         "store vector");
}

void EmbeddingProject::store_blob(const std::string& entity_id, const std::string& content_hash,
                                  const std::string& model_id, const std::string& blob) {
    // dim is written as 1 whatever the blob's length, so a test can store bytes that don't fit the
    // declared dimension.
    auto stmt = must(sidecar().prepare("INSERT INTO entity_embeddings (entity_id, content_hash, model_id, dim, vec, "
                                       "created_at, last_accessed_at) VALUES (?1, ?2, ?3, 1, ?4, 'x', 'x')"),
                     "prepare blob");
    must(stmt.bind_all(entity_id, content_hash, model_id), "bind");
    // Bound separately from the text values, so that the bytes are stored as a blob and not as
    // text.
    must(stmt.bind_blob(4, blob), "bind blob");
    must(stmt.execute(), "insert blob");
}

std::vector<std::string> EmbeddingProject::sidecar_rows(const std::string& model_id) {
    // Ordering by hash as well keeps the result stable when one entity has rows for several
    // hashes.
    auto stmt = must(sidecar().prepare("SELECT entity_id, content_hash, dim, tokens_input FROM entity_embeddings "
                                       "WHERE model_id = ?1 ORDER BY entity_id, content_hash"),
                     "prepare rows");
    must(stmt.bind_all(model_id), "bind");
    std::vector<std::string> out;
    // A true step means a row is ready and false ends the loop; must keeps an error from passing
    // for the end of the rows.
    while (must(stmt.step(), "step"))
        out.push_back(fmt::format("{}|{}|{}|{}", must(stmt.column_text(0), "id"), must(stmt.column_text(1), "hash"),
                                  must(stmt.column_int64(2), "dim"), must(stmt.column_int64(3), "tokens")));
    return out;
}

} // namespace quillmark::analyze::embedding_testing
