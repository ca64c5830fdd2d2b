// Entity rows, their redaction for blocked entities, and the blocked-subject answer.
#include "mcp/tools/shared/entity_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "mcp/pipeline/envelope.h"
#include "storage/query/files/source_files.h"
#include "storage/sei/sei_reads.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/query/query_support.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using storage::EntityRecord;

// The entropy of n bytes cannot exceed log2(n), so 4.5 bits takes at least 23 bytes (log2 22 is
// about 4.46). The length floor only spares short segments the counting. Hex text has at most 4
// bits per byte in one letter case, which is why digests stay below the limit.
constexpr std::size_t kSecretSegmentMinBytes = 20;
constexpr double kSecretEntropyBits = 4.5;

constexpr const char* kUnscannedRemediation =
    "Entity source file was not covered by the pre-ingest secret scan. Re-run with scanner coverage for that path "
    "or fix the plugin source path before requesting a summary.";
constexpr const char* kSecretRemediation =
    "File flagged by pre-ingest secret scan. Fix the secret or whitelist via .kest/quillmark/secrets-baseline.yaml. "
    "See ADR-013.";

// Computes the Shannon entropy of the segment's byte frequencies. For 32 bytes that all differ,
// each p is 1/32 and adds 5/32, giving 5 bits and true; 32 equal bytes give 0 and false.
bool segment_is_random(std::string_view segment) {
    if (segment.size() < kSecretSegmentMinBytes) return false;
    std::array<std::size_t, 256> counts{};
    // The cast matters because char may be signed: a byte above 127 would otherwise become a
    // negative, out-of-range index.
    for (const char c : segment) ++counts[static_cast<unsigned char>(c)];
    double entropy = 0.0;
    const auto length = static_cast<double>(segment.size());
    for (const std::size_t count : counts) {
        // log2(0) is minus infinity and 0 times that is NaN, which would make the final comparison
        // false for every segment.
        if (count == 0) continue;
        const double p = static_cast<double>(count) / length;
        entropy -= p * std::log2(p);
    }
    return entropy >= kSecretEntropyBits;
}

// One random segment withholds the whole text, not just that segment.
Json redacted(const std::string& text) { return looks_high_entropy(text) ? Json(nullptr) : Json(text); }

// Starts from the compact row and overwrites what may leak a secret, so kind, content hash, path
// and line bounds stay visible. It takes no connection: a field added to entity_brief_json appears
// here too unless it is overwritten.
Json blocked_row(const EntityRecord& entity, const std::string& reason) {
    Json row = entity_brief_json(entity);
    row["id"] = redacted(entity.id);
    row["name"] = redacted(entity.name);
    row["short_name"] = redacted(entity.short_name);
    row["sei"] = nullptr;
    row["briefing_blocked"] = reason;
    return row;
}

// One id reads through the cached single-row statements; more share the chunked IN-list reads.
storage::Result<std::unordered_map<std::string, std::string>> alive_seis_of(storage::Connection& conn,
                                                                            const std::vector<std::string>& ids) {
    // An empty list also takes the batched path, because front() below needs exactly one id.
    if (ids.size() != 1) return storage::sei::alive_seis_for_locators(conn, ids);
    std::unordered_map<std::string, std::string> out;
    // An entity without an alive SEI adds no entry, so the caller's lookup misses and the row
    // keeps its null.
    if (auto sei = QM_TRY(storage::sei::alive_sei_for_locator(conn, ids.front()))) out.emplace(ids.front(), std::move(*sei));
    return out;
}

// Same split as alive_seis_of, except that a successful single read adds an entry even when the
// tag list is empty.
storage::Result<std::unordered_map<std::string, std::vector<std::string>>> tags_of(storage::Connection& conn,
                                                                                   const std::vector<std::string>& ids) {
    if (ids.size() != 1) return storage::query::tags_of_entities(conn, ids);
    std::unordered_map<std::string, std::vector<std::string>> out;
    out.emplace(ids.front(), QM_TRY(storage::query::tags_of_entity(conn, ids.front())));
    return out;
}

} // namespace

// Checks the segments from left to right and stops at the first random one. A trailing separator
// leaves `begin` at the end of the text, where substr gives an empty segment that fails the length
// test, so the loop still ends.
bool looks_high_entropy(std::string_view text) {
    std::size_t begin = 0;
    while (true) {
        const std::size_t cut = text.find_first_of(":.", begin);
        const std::string_view segment =
            text.substr(begin, cut == std::string_view::npos ? std::string_view::npos : cut - begin);
        if (segment_is_random(segment)) return true;
        if (cut == std::string_view::npos) return false;
        begin = cut + 1;
    }
}

bool is_file_scope_entity(const EntityRecord& entity) {
    if (entity.plugin_id == "core") return false;
    // A parent alone is not enough: it must be the entity's own source file and carry a core file
    // id, so an entity nested under something else in the file is not file scope.
    if (entity.parent_id && entity.source_file_id && *entity.parent_id == *entity.source_file_id &&
        entity.parent_id->starts_with("core:file:"))
        return true;
    return entity.kind == "module" && !entity.parent_id && entity.source_file_path && entity.source_line_start &&
           entity.source_line_end;
}

std::optional<std::string> entity_briefing_block_reason(const EntityRecord& entity) {
    return storage::query::briefing_block_reason(entity.properties);
}

Json entity_properties_value(const EntityRecord& entity) {
    auto parsed = base::parse_json(entity.properties);
    return parsed.ok() ? std::move(parsed).value() : Json(nullptr);
}

Json entity_brief_json(const EntityRecord& entity) {
    return Json{{"content_hash", base::optional_json(entity.content_hash)},
                {"id", entity.id},
                {"kind", entity.kind},
                {"name", entity.name},
                {"short_name", entity.short_name},
                {"source_file_path", base::optional_json(entity.source_file_path)},
                {"source_line_end", base::optional_json(entity.source_line_end)},
                {"source_line_start", base::optional_json(entity.source_line_start)}};
}

Json entity_json(storage::Connection& conn, const EntityRecord& entity) {
    // front() is valid because entity_rows_json returns one row per input, blocked entities
    // included.
    return std::move(entity_rows_json(conn, {&entity}).front());
}

std::vector<Json> entity_rows_json(storage::Connection& conn, const std::vector<const EntityRecord*>& entities) {
    // The rows are created up front as nulls so that blocked and open entities can be filled in at
    // their own index, whichever is handled first.
    std::vector<Json> rows(entities.size());
    // Blocked entities get no lookups at all; the others share one SEI and one tag read.
    std::vector<std::size_t> open;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        if (auto reason = entity_briefing_block_reason(*entities[i])) {
            rows[i] = blocked_row(*entities[i], *reason);
            continue;
        }
        open.push_back(i);
        ids.push_back(entities[i]->id);
    }
    if (open.empty()) return rows;
    // Sorting brings equal ids together for unique. Repeated entities are looked up once, and if a
    // single id remains the single-row statements are used; each repeat still gets its own row
    // through `open`.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // A failed lookup degrades every row: no SEI, no tags.
    const auto seis = alive_seis_of(conn, ids);
    const auto tags = tags_of(conn, ids);
    // The defaults go in first, so a failed read and an entity without an entry end the same way.
    // The two results are tested separately: a failed SEI read still leaves the tags in place.
    for (const std::size_t i : open) {
        const EntityRecord& entity = *entities[i];
        Json row = entity_brief_json(entity);
        row["sei"] = nullptr;
        row["tags"] = Json::array();
        if (seis.ok())
            if (auto found = seis->find(entity.id); found != seis->end()) row["sei"] = found->second;
        if (tags.ok())
            if (auto found = tags->find(entity.id); found != tags->end()) row["tags"] = found->second;
        rows[i] = std::move(row);
    }
    return rows;
}

// Both texts are string constants, so the returned view stays valid after `reason` is gone.
std::string_view briefing_remediation(std::string_view reason) {
    return reason == "unscanned_source" ? kUnscannedRemediation : kSecretRemediation;
}

Json briefing_blocked_result(std::string_view reason) {
    return ok_envelope_plain(Json{{"available", false},
                                  {"briefing_blocked", reason},
                                  {"remediation", briefing_remediation(reason)}});
}

} // namespace quillmark::mcp
