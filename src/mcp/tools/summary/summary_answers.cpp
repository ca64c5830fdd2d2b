/*
 * Shapes the JSON answers of the summary tools from values already read; nothing here touches
 * storage or the provider. A lookup that is not ready becomes either a tool error or an ok
 * envelope with available false, and a cache row becomes the full summary result. Content drift is
 * worded once and then wrapped as a ToolError or as a finished envelope.
 */
#include "mcp/tools/summary/summary_answers.h"

#include <limits>

#include <fmt/format.h>

#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/inferred_stats.h"

namespace quillmark::mcp::tools::summary {
namespace {

using base::Json;
namespace summary = tools::summary;

// Adds without wrapping round. Overflow needs two operands of the same sign, so the sign of b
// alone tells which limit was passed: the largest value plus 1 stays the largest value.
std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

} // namespace

// An unknown entity and a missing content hash are errors; a subsystem and a blocked briefing are
// successful answers that say no summary is available.
Json summary_unavailable_result(const summary::SummaryLookup& lookup) {
    if (const auto* missing = std::get_if<summary::EntityNotFound>(&lookup))
        return entity_not_found_envelope(missing->reference);
    if (const auto* no_hash = std::get_if<summary::ContentHashMissing>(&lookup)) {
        return tool_error_envelope(ToolErrorKind::ContentHashMissing,
                                   fmt::format("entity {} has no content hash for summary cache keying", no_hash->entity_id),
                                   false);
    }
    if (const auto* subsystem = std::get_if<summary::Subsystem>(&lookup)) {
        return ok_envelope_plain(Json{{"available", false},
                                      {"entity", subsystem->entity_json},
                                      {"message", "subsystem summaries are deferred to v0.2"},
                                      {"reason", "summary-scope-deferred"}});
    }
    if (const auto* blocked = std::get_if<summary::BriefingBlocked>(&lookup)) {
        const Json& row = blocked->entity_brief;
        // The id is read only after these tests because at() throws on a missing key; a brief
        // without a string id gives a null entity_id.
        const bool has_id = row.is_object() && row.contains("id") && row.at("id").is_string();
        return ok_envelope_plain(Json{{"available", false},
                                      {"briefing_blocked", blocked->reason},
                                      {"entity", row},
                                      {"entity_id", has_id ? row.at("id") : Json(nullptr)},
                                      {"remediation", briefing_remediation(blocked->reason)},
                                      {"summary", nullptr}});
    }
    // Reached only with a Ready lookup, which the caller should have served itself, hence an
    // internal error and not a refusal.
    return tool_error_envelope(ToolErrorKind::Internal, "summary lookup is ready", false);
}

Json summary_result(const Json& entity_json, const storage::cache::SummaryCacheEntry& row, bool hit, bool stale_semantic,
                    std::optional<std::uint32_t> cached_input_tokens, Json stats) {
    // Stored text that does not parse is not lost: it is returned as {"raw": text} in place of the
    // summary.
    auto parsed = base::parse_json(row.summary_json);
    Json usage = {{"tokens_input", row.tokens_input},
                  {"tokens_output", row.tokens_output},
                  {"tokens_total", saturating_sum(row.tokens_input, row.tokens_output)}};
    // Left out when not given, so a reader can tell an unknown count from a count of 0.
    if (cached_input_tokens) usage["tokens_cached_input"] = *cached_input_tokens;
    Json cache = {{"created_at", row.created_at},
                  {"guidance_fingerprint", row.guidance_fingerprint},
                  {"hit", hit},
                  {"last_accessed_at", row.last_accessed_at},
                  {"model_id", row.model_tier},
                  {"prompt_template_id", row.prompt_template_id},
                  {"stale_semantic", stale_semantic}};
    Json result = {{"available", true},
                   {"cache", std::move(cache)},
                   {"entity", entity_json},
                   {"summary", parsed.ok() ? std::move(*parsed) : Json{{"raw", row.summary_json}}},
                   {"usage", std::move(usage)}};
    return ok_envelope_with_stats(std::move(result), std::move(stats));
}

// Tokens and cost are reported for an invalid answer too, since the provider call was made either
// way; the flag only adds one more counter.
Json summary_miss_stats_delta(const llm::LlmResponse& usage, bool invalid_json) {
    Json stats = {{"summary_cache_misses_total", 1},
                  {"summary_cost_usd", finite_or_null(usage.cost_usd)},
                  {"summary_tokens_cached_input", usage.cached_input_tokens},
                  {"summary_tokens_input", usage.input_tokens},
                  {"summary_tokens_output", usage.output_tokens},
                  {"summary_tokens_total", usage.total_tokens}};
    if (invalid_json) stats["llm_invalid_json_total"] = 1;
    return stats;
}

std::string content_drift_message(const ContentDrift& drift) {
    return fmt::format("entity {} source content drifted: stored content_hash {} but current file hashes to {}; rerun "
                       "`quillmark analyze` before requesting LLM output",
                       drift.entity_id, drift.stored_content_hash, drift.current_content_hash);
}

// Goes through the ToolError form so that both carry the same kind, message and retry flag.
Json content_drift_tool_error(const ContentDrift& drift) { return content_drift_llm_error(drift).into_envelope(); }

ToolError content_drift_llm_error(const ContentDrift& drift) {
    // Not retryable: the same call meets the same two hashes until the file or the index changes.
    return ToolError::make(ToolErrorKind::ContentDrift, content_drift_message(drift), false);
}

} // namespace quillmark::mcp::tools::summary
