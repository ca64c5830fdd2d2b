/*
 * Answers a semantic search by embedding the query text and ranking stored vectors against it. The
 * handler checks the arguments and the feature, obtains the query vector from the provider, and
 * only then asks for a read connection. On that connection the body resolves the scope, ranks the
 * sidecar's vectors within it, cuts out one page and reads the entities of that page alone. The
 * ranking needs both databases: vectors come from the sidecar, current content hashes and entity
 * rows from the index.
 */
#include "mcp/tools/semantic/semantic_search.h"

#include <cmath>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "mcp/tools/shared/paging/entities_in_order.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/semantic/semantic_rank.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/embeddings/embeddings.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::semantic {
namespace {

using base::Json;

constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMaxLimit = 100;

Json hit_row(storage::Connection& conn, const SemanticHit& hit) {
    // JSON has no NaN or infinity, so such a score is shown as null.
    const Json score = std::isfinite(hit.score) ? Json(static_cast<double>(hit.score)) : Json(nullptr);
    auto entity = storage::query::entity_by_id(conn, hit.entity_id);
    // An entity that cannot be read again still shows, as its id.
    if (!entity.ok() || !*entity) return Json{{"entity", bare_entity_row(hit.entity_id)}, {"score", score}};
    return Json{{"entity", entity_json(conn, **entity)}, {"score", score}};
}

} // namespace

Json not_enabled_result() {
    return Json{
        {"page", page_block_json(0, 0, 0, 0)},
        {"result_kind", "not_enabled"},
        {"results", Json::array()},
        {"signal", signal_block("semantic_search", kSemanticNotEnabledReason)},
    };
}

base::Result<Json> semantic_search(storage::Connection& conn, const CatalogueScope& scope,
                                   const std::filesystem::path& project_root, const std::filesystem::path& sidecar_path,
                                   std::string_view model_id, std::span<const float> query, std::uint64_t limit,
                                   std::uint64_t offset) {
    // Opened before the first read and kept until the return, so scope, hash checks and entity
    // rows are all read inside it. The sidecar is a separate connection and not covered by it.
    auto snapshot = QM_TRY(storage::ReadScope::open(conn));
    const ResolvedScope resolved = QM_TRY(apply_scope(scope, conn));
    const ScopeEntitySet members = QM_TRY(resolve_scope(resolved, conn, project_root));
    storage::Connection sidecar = QM_TRY(storage::embeddings::open_embeddings_db_at(sidecar_path));

    std::function<bool(std::string_view)> in_scope;
    // The test refers to the id set inside `members` and does not copy it, so `members` must
    // outlive the ranking. Without an id set the ranking gets a null pointer, which means no scope
    // test at all.
    if (members.ids)
        in_scope = [&ids = *members.ids](std::string_view id) { return ids.find(std::string(id)) != ids.end(); };
    RankedHits ranked = QM_TRY(rank_embeddings(conn, sidecar, model_id, query, members.ids ? &in_scope : nullptr));

    // Paging follows the full ranking, since the best hits are unknown until every row has been
    // scored. Only hits on the page cost an entity read.
    auto [page, block] = page_json(ranked.hits, limit, offset);
    Json rows = Json::array();
    for (const auto& hit : page) rows.push_back(hit_row(conn, hit));
    return ok_envelope_plain(Json{
        {"model_id", model_id},
        {"page", std::move(block)},
        {"result_kind", "ranked"},
        {"results", std::move(rows)},
        {"scan_truncated", ranked.scan_truncated},
        {"scope_truncated", members.truncated},
    });
}

// Argument faults are reported even when the feature is off, because the feature test comes after
// all three parsers.
ToolOutcome entity_semantic_search_list_tool(const ToolCall& call) {
    auto query = required_string_arg(call.arguments, "query");
    if (!query.ok()) return ArgumentError{query.error().message()};
    auto scope = parse_scope_arg(call.arguments);
    if (!scope.ok()) return ArgumentError{scope.error().message()};
    auto paging = parse_page_args(call.arguments, kDefaultLimit, kMaxLimit);
    if (!paging.ok()) return ArgumentError{paging.error().message()};

    const auto& semantic = call.server.semantic;
    // Missing settings, a disabled feature and a missing provider share one answer, and it is an
    // ok envelope, not an error.
    if (!semantic || !semantic->settings.enabled || !semantic->embedder) return ok_envelope_plain(not_enabled_result());
    if (call.stop.stop_requested()) return cancelled_envelope();

    const llm::EmbeddingProvider& embedder = *semantic->embedder;
    const std::string model_id = embedder.model_id();
    // The provider takes a list of texts, so the query goes in as a list of one.
    const std::string texts[] = {std::string(*query)};
    auto vectors = embedder.embed(texts);
    if (!vectors.ok()) {
        // An embedding error brings its own message and says whether a retry may help. Any other
        // error is reported with its general message and as not retryable.
        const auto* why = vectors.error().find<llm::EmbeddingError>();
        const std::string text = why != nullptr ? why->message() : vectors.error().message();
        return tool_error_envelope(ToolErrorKind::LlmProviderError, fmt::format("query embedding failed: {}", text),
                                   why != nullptr && why->retryable());
    }
    // Guards `back` below, which is undefined on an empty list. This answer is marked retryable.
    if (vectors->empty())
        return tool_error_envelope(ToolErrorKind::LlmProviderError, "embedding provider returned no vector for the query",
                                   true);
    const std::vector<float> query_vector = std::move(vectors->back());
    const std::filesystem::path sidecar = storage::embeddings::embeddings_db_path(call.server.project_root);
    // The connection is asked for only now, so a slow provider does not keep one from other
    // readers.
    return pooled_read_envelope(call, [&](storage::Connection& conn) {
        return semantic_search(conn, *scope, call.server.project_root, sidecar, model_id, query_vector, paging->limit,
                               paging->offset);
    });
}

} // namespace quillmark::mcp::tools::semantic
