// Reading and writing vectors of the sidecar, and their binary form.
#include "storage/embeddings/embeddings.h"

#include <bit>
#include <limits>

#include <fmt/format.h>

#include "base/json/json.h"
#include "storage/sqlite/errors.h"

namespace quillmark::storage::embeddings {
namespace {

// Stores embeddings as blobs of little-endian 32-bit floats in entity_embeddings, keyed by entity,
// content hash and model, and turns the blobs back into float vectors. Writes pass through
// encode_vector before binding; both the single read and the visit decode through
// decode_vector_into, which reports a blob of impossible length as corruption. A single read needs
// all three key parts to match, so changed content or another model finds no row. Failures of a
// statement, the decoding or the visitor return early through QM_TRY.
constexpr std::string_view kGet =
    "SELECT vec FROM entity_embeddings WHERE entity_id = ?1 AND content_hash = ?2 AND model_id = ?3";
// One entity can have a row per content hash under the same model, so it may appear more than
// once; the order among those rows is not fixed here.
constexpr std::string_view kList =
    "SELECT entity_id, content_hash, vec FROM entity_embeddings WHERE model_id = ?1 ORDER BY entity_id LIMIT ?2";
// ?8 fills both timestamps on insert. On conflict created_at is absent from the SET list, so a
// rewritten row keeps its first creation time while last_accessed_at moves on.
constexpr std::string_view kUpsert =
    "INSERT INTO entity_embeddings (entity_id, content_hash, model_id, dim, vec, cost_usd, tokens_input, "
    "created_at, last_accessed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8) "
    "ON CONFLICT (entity_id, content_hash, model_id) DO UPDATE SET dim = excluded.dim, vec = excluded.vec, "
    "cost_usd = excluded.cost_usd, tokens_input = excluded.tokens_input, "
    "last_accessed_at = excluded.last_accessed_at";
// The ids travel as one JSON array in ?1, so the statement text is the same for any number of
// them. Rows of every content hash and model of an entity go.
constexpr std::string_view kDeleteOf =
    "DELETE FROM entity_embeddings WHERE entity_id IN (SELECT value FROM json_each(?1))";

// One row more than the limit tells whether more exist; SQLite's LIMIT is a signed 64-bit value.
std::int64_t fetch_limit(std::uint64_t limit) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The test keeps limit + 1 from wrapping to 0, and the cap below keeps the cast from going
    // negative, which SQLite would read as no limit. A limit of 10 fetches 11 rows.
    std::uint64_t wanted = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    return static_cast<std::int64_t>(wanted > kMax ? kMax : wanted);
}

// As decode_vector, into `out` (its capacity reused).
Result<void> decode_vector_into(std::string_view blob, std::vector<float>& out) {
    if (blob.size() % 4 != 0)
        return storage_error(
            StorageError::Corruption{fmt::format("embedding blob length {} is not a multiple of 4", blob.size())});
    // Cleared only after the length test, so a corrupt blob leaves the former contents of `out` in
    // place.
    out.clear();
    out.reserve(blob.size() / 4);
    for (size_t i = 0; i < blob.size(); i += 4) {
        std::uint32_t bits = 0;
        // Works from the last byte down, so the first byte ends up lowest: 00 00 80 3F gives
        // 0x3F800000, which is 1.0f. Without the unsigned cast a byte of 0x80 or more could
        // sign-extend over the bits already gathered.
        for (int k = 3; k >= 0; --k) bits = (bits << 8) | static_cast<unsigned char>(blob[i + k]);
        out.push_back(std::bit_cast<float>(bits));
    }
    return base::ok();
}

} // namespace

std::string encode_vector(std::span<const float> vector) {
    std::string out;
    out.reserve(vector.size() * 4);
    for (float value : vector) {
        auto bits = std::bit_cast<std::uint32_t>(value);
        // Shifting the value instead of copying its memory fixes the byte order, lowest first,
        // whatever the host uses; decode_vector_into depends on it.
        for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((bits >> shift) & 0xFF);
    }
    return out;
}

Result<std::vector<float>> decode_vector(std::string_view blob) {
    std::vector<float> out;
    QM_TRY(decode_vector_into(blob, out));
    return out;
}

Result<std::optional<std::vector<float>>> get_embedding(Connection& conn, std::string_view entity_id,
                                                        std::string_view content_hash, std::string_view model_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kGet));
    QM_TRY(stmt->bind_all(entity_id, content_hash, model_id));
    // A missing row is a success holding an empty optional, distinct from an error.
    if (!QM_TRY(stmt->step())) return std::optional<std::vector<float>>();
    std::string blob = QM_TRY(stmt->column_blob(0));
    return std::optional<std::vector<float>>(QM_TRY(decode_vector(blob)));
}

Result<bool> visit_embeddings_for_model(Connection& conn, std::string_view model_id, std::uint64_t limit,
                                        const EmbeddingVisitor& visit) {
    auto stmt = QM_TRY(conn.prepare_cached(kList));
    QM_TRY(stmt->bind_all(model_id, fetch_limit(limit)));
    std::uint64_t seen = 0;
    // Kept outside the loop so that its allocation is reused; each row overwrites the floats of
    // the one before.
    std::vector<float> vector;
    while (QM_TRY(stmt->step())) {
        // Tested before the row is read, so the extra row only signals that more exist: with limit
        // 2 and three rows, two are visited and the result is true.
        if (seen == limit) return true;
        ++seen;
        const std::string entity_id = QM_TRY(stmt->column_text(0));
        const std::string content_hash = QM_TRY(stmt->column_text(1));
        QM_TRY(decode_vector_into(QM_TRY(stmt->column_blob(2)), vector));
        QM_TRY(visit(EmbeddingRowView{entity_id, content_hash, vector}));
    }
    return false;
}

Result<void> upsert_embedding(Connection& conn, std::string_view entity_id, std::string_view content_hash,
                              std::string_view model_id, std::span<const float> vector, std::uint32_t tokens_input,
                              double cost_usd, std::string_view timestamp) {
    auto stmt = QM_TRY(conn.prepare_cached(kUpsert));
    std::string blob = encode_vector(vector);
    // The dimension counts floats, not bytes: three floats give 3 here and a blob of 12 bytes.
    QM_TRY(stmt->bind_all(entity_id, content_hash, model_id, static_cast<std::int64_t>(vector.size())));
    // A std::string's data is never null, so an empty vector is an empty blob, not NULL.
    QM_TRY(stmt->bind_blob(5, std::string_view(blob.data(), blob.size())));
    QM_TRY(stmt->bind(6, cost_usd));
    QM_TRY(stmt->bind(7, tokens_input));
    QM_TRY(stmt->bind(8, timestamp));
    QM_TRY(stmt->execute());
    return base::ok();
}

Result<std::uint64_t> delete_embeddings_of(Connection& conn, std::span<const std::string> entity_ids) {
    if (entity_ids.empty()) return std::uint64_t{0};
    auto stmt = QM_TRY(conn.prepare(kDeleteOf));
    QM_TRY(stmt.bind_text(1, base::dump_compact(base::Json(std::vector<std::string>(entity_ids.begin(), entity_ids.end())))));
    return static_cast<std::uint64_t>(QM_TRY(stmt.execute()));
}

} // namespace quillmark::storage::embeddings
