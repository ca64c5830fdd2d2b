// The embeddings sidecar `embeddings.db` beside the index: one vector per entity, content hash
// and model, stored as raw little-endian single-precision values, outside the index's schema
// and migrations. The caller owns each connection; statements are cached per connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::embeddings {

// `embeddings.db` in the project's store directory; touches no file beyond kest.toml.
std::filesystem::path embeddings_db_path(const std::filesystem::path& project_root);

// Opens the file read-write, creating it when missing (its directory must exist), waits up to
// 5000 ms on a busy database, asks for WAL and synchronous NORMAL and creates the table when
// missing. Every failure is the `Sqlite` variant.
Result<Connection> open_embeddings_db(const std::filesystem::path& project_root);
Result<Connection> open_embeddings_db_at(const std::filesystem::path& file);

// For readers that must not create anything: the same set-up on a file that exists, without
// creating the file or the table.
Result<Connection> open_existing_embeddings_db(const std::filesystem::path& file);

// How many vectors the sidecar holds, of every model; nothing when the count gives no row.
Result<std::optional<std::int64_t>> count_embeddings(Connection& conn);

// The vector stored under the key, or nothing. A blob whose length is not a multiple of 4 is
// `Corruption` ("embedding blob length {} is not a multiple of 4").
Result<std::optional<std::vector<float>>> get_embedding(Connection& conn, std::string_view entity_id,
                                                        std::string_view content_hash, std::string_view model_id);

// One stored row as the scan yields it; the views last until the visitor returns.
struct EmbeddingRowView {
    std::string_view entity_id;
    std::string_view content_hash;
    std::span<const float> vector;
};
using EmbeddingVisitor = std::function<Result<void>(const EmbeddingRowView&)>;

// The model's vectors ordered by entity id, at most `limit` of them, handed to `visit` one at a
// time so that no more than one vector is held; a visitor's failure ends the scan with it. True when more rows than
// `limit` existed.
Result<bool> visit_embeddings_for_model(Connection& conn, std::string_view model_id, std::uint64_t limit,
                                        const EmbeddingVisitor& visit);

// Inserts the vector, or on the same key replaces dim, vector, cost, tokens and last_accessed_at,
// keeping the first created_at. One transaction per call.
Result<void> upsert_embedding(Connection& conn, std::string_view entity_id, std::string_view content_hash,
                              std::string_view model_id, std::span<const float> vector, std::uint32_t tokens_input,
                              double cost_usd, std::string_view timestamp);

// Deletes every vector of the entities, of every model and content hash: they left the graph.
// One statement; the number of rows deleted.
Result<std::uint64_t> delete_embeddings_of(Connection& conn, std::span<const std::string> entity_ids);

// The binary form: each value as 4 bytes, least significant first; no header, no padding.
std::string encode_vector(std::span<const float> vector);
Result<std::vector<float>> decode_vector(std::string_view blob);

} // namespace quillmark::storage::embeddings
