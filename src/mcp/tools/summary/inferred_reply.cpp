/*
 * Turns the provider's answer to an inferred-calls prompt into edge rows, and writes the two JSON
 * lists that the prompt needs. An answer passes a size check and a shape check, then its edges are
 * walked one by one and tied to the call sites of the lookup. A fault in the text as a whole ends
 * in a ToolError, while a single edge with no usable target or site is dropped and the rest go on.
 */
#include "mcp/tools/summary/inferred_reply.h"

#include <array>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "base/json_record/json_record.h"
#include "base/text/unicode_trim.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/record_rows.h"

namespace quillmark::mcp::tools::summary {
namespace {

namespace jr = base::json_record;
using base::Json;
using jr::Kind;
using storage::query::UnresolvedCallSiteRow;

// The members flagged true are the ones the code below looks up with find and accepts as missing;
// target_id is read with at() and has no fallback.
constexpr std::array<jr::Field, 4> kEdgeFields = {{
    {"site_key", Kind::String, true},
    {"target_id", Kind::String},
    {"confidence", Kind::Number, true},
    {"rationale", Kind::String, true},
}};
constexpr jr::Shape kEdge{"struct InferredCallsResponseEdge", kEdgeFields};

// An absent `edges` means no edges.
constexpr std::array<jr::Field, 1> kResponseFields = {{{"edges", Kind::RecordList, false, &kEdge, {}, {}, true}}};
constexpr jr::Shape kResponseShape{"struct InferredCallsResponse", kResponseFields};

// The last argument marks the error as retryable, since a new provider call may give a readable
// answer.
ToolError invalid_answer(std::string_view reason) {
    return ToolError::make(ToolErrorKind::LlmInvalidJson, fmt::format("inferred provider returned invalid JSON: {}", reason),
                           true);
}

// Every site under its key; of two sites with one key the later wins.
std::unordered_map<std::string_view, const UnresolvedCallSiteRow*> site_key_index(
    const std::vector<UnresolvedCallSiteRow>& sites) {
    // Keys are views into the site rows and values point at them, so `sites` must outlive the
    // index and must not be changed meanwhile.
    std::unordered_map<std::string_view, const UnresolvedCallSiteRow*> index;
    for (const auto& site : sites) index[site.site_key] = &site;
    return index;
}

const UnresolvedCallSiteRow* site_of(const Json& edge, const std::vector<UnresolvedCallSiteRow>& sites,
                                     const std::unordered_map<std::string_view, const UnresolvedCallSiteRow*>& index) {
    auto key = edge.find("site_key");
    // With two or more sites a missing key is ambiguous and the edge is dropped. A key that is
    // present but unknown gives null even when there is just one site.
    if (key == edge.end()) return sites.size() == 1 ? &sites.front() : nullptr;
    auto found = index.find(key->get_ref<const std::string&>());
    return found == index.end() ? nullptr : found->second;
}

Json optional_member(const Json& edge, const char* name) {
    auto found = edge.find(name);
    if (found == edge.end()) return nullptr;
    // JSON has no form for NaN or infinity, so such a number becomes null; the member itself stays
    // in the properties.
    if (found->is_number() && !std::isfinite(found->get<double>())) return nullptr;
    return *found;
}

} // namespace

std::string unresolved_sites_json(const std::vector<UnresolvedCallSiteRow>& sites) {
    return base::dump_compact(Json(unresolved_site_rows(sites)));
}

std::string candidate_entities_json(const std::vector<storage::EntityRecord>& candidates) {
    Json rows = Json::array();
    for (const auto& entity : candidates) rows.push_back(entity_brief_json(entity));
    return base::dump_compact(rows);
}

std::variant<std::vector<storage::writer::InferredEdge>, ToolError>
parse_inferred_calls_response(const InferredLookup& lookup, std::string_view answer, std::uint64_t cap) {
    // Tested before parsing, so an oversized text costs no parse: 1048576 bytes pass, 1048577 do
    // not.
    if (answer.size() > kInferredAnswerMaxBytes)
        return invalid_answer(fmt::format("answer of {} bytes is longer than the {} bytes read", answer.size(),
                                          kInferredAnswerMaxBytes));
    auto reply = jr::read(answer, kResponseShape);
    if (!reply.ok()) return invalid_answer(reply.error().message());

    const storage::cache::InferredEdgeCacheKey& key = lookup.cache_key;
    const std::string key_text = storage::cache::inference_cache_key(key);
    const auto index = site_key_index(lookup.unresolved_sites);
    std::vector<storage::writer::InferredEdge> rows;
    auto edges = reply->find("edges");
    if (edges == reply->end()) return rows;
    std::uint64_t examined = 0;
    for (const Json& edge : *edges) {
        // Counted before the filters, so a dropped edge uses up the cap: with cap 2 and a blank
        // target first, at most one row results.
        if (examined++ >= cap) break;
        const std::string& target = edge.at("target_id").get_ref<const std::string&>();
        // Trimming serves this test alone; the row below stores the target as the provider wrote
        // it.
        if (base::trim_unicode_whitespace(target).empty()) continue;
        const UnresolvedCallSiteRow* site = site_of(edge, lookup.unresolved_sites, index);
        if (!site) continue;
        const Json properties{{"caller_content_hash", key.caller_content_hash},
                              {"inference_cache_key", key_text},
                              {"model_confidence", optional_member(edge, "confidence")},
                              {"model_id", key.model_id},
                              {"prompt_version", key.prompt_version},
                              {"rationale", optional_member(edge, "rationale")},
                              {"site_key", site->site_key}};
        // File and byte range come from the stored site, not from the answer. Two equal edges give
        // two rows here.
        rows.push_back({lookup.caller.id, target, base::dump_compact(properties), site->source_file_id,
                        site->source_byte_start, site->source_byte_end});
    }
    return rows;
}

} // namespace quillmark::mcp::tools::summary
