// Match reasons, stack rows, ranges and alternatives of the entity_at evidence block.
#include "mcp/tools/graph/entity_at_context.h"

#include <limits>

#include "mcp/tools/shared/entity_json.h"
#include "storage/identity/sei_reads.h"

namespace quillmark::mcp {
namespace {

// Limits the rows put out, not the candidates looked at: those with another span are passed over
// without using up a place.
constexpr std::size_t kMaxAlternatives = 8;

base::Json optional_json(const std::optional<std::int64_t>& value) {
    return value ? base::Json(*value) : base::Json(nullptr);
}

// Gives nothing for a missing key, for a value that is not an integer and for one too large for
// the signed type, so callers need not tell these cases apart.
std::optional<std::int64_t> integer_member(const base::Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    // Non-negative integers are held unsigned; those above the signed range do not fit.
    if (found->is_number_unsigned()) {
        // The check comes before the cast because 9223372036854775808, one above the signed
        // maximum, would otherwise turn into a negative line number.
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    // In parsed text only negative integers get this far; a fraction such as 12.5 or a string
    // falls through to nothing.
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

base::Json freshness_json(const snapshot::ProjectSnapshot& s) {
    return {{"degraded", s.degraded},
            {"last_analyzed_at", s.last_analyzed_at ? base::Json(*s.last_analyzed_at) : base::Json(nullptr)},
            {"scan_truncated", s.scan_truncated},
            {"staleness", s.staleness}};
}

base::Json range_json(const storage::EntityRecord& entity) {
    const DefinitionRanges r = entity_line_ranges(entity.properties);
    base::Json out = {{"body_line_start", optional_json(r.body_line_start)},
                      {"decl_line", optional_json(r.decl_line)},
                      {"decorator_line_end", optional_json(r.decorator_line_end)},
                      {"decorator_line_start", optional_json(r.decorator_line_start)},
                      {"source_line_end", optional_json(entity.source_line_end)},
                      {"source_line_start", optional_json(entity.source_line_start)}};
    // The key is present only for a blocked entity; the line numbers are shown either way.
    if (auto reason = entity_briefing_block_reason(entity)) out["briefing_blocked"] = *reason;
    return out;
}

// The candidates after the first with the chosen entity's span, at most eight.
base::Json alternatives_json(storage::Connection& conn, const storage::EntityRecord& chosen,
                             const std::vector<storage::EntityRecord>& candidates, std::int64_t line) {
    base::Json out = base::Json::array();
    if (!chosen.source_line_start || !chosen.source_line_end) return out;
    const std::int64_t span = *chosen.source_line_end - *chosen.source_line_start;
    // Starts at 1 because the chosen entity is expected at position 0; a caller that chose another
    // candidate would see its own choice among the alternatives.
    for (std::size_t i = 1; i < candidates.size() && out.size() < kMaxAlternatives; ++i) {
        const auto& c = candidates[i];
        if (!c.source_line_start || !c.source_line_end || *c.source_line_end - *c.source_line_start != span) continue;
        out.push_back({{"entity", entity_json(conn, c)}, {"match_reason", std::string(entity_at_match_reason(c, line))}});
    }
    return out;
}

} // namespace

// Text that does not parse, or has no "definition" object, gives four empty fields, not an error.
// The fields are filled by position and share one type, so their order here must match the struct.
DefinitionRanges entity_line_ranges(std::string_view properties) {
    auto parsed = base::parse_json(properties);
    if (!parsed.ok() || !parsed.value().is_object()) return {};
    auto definition = parsed.value().find("definition");
    if (definition == parsed.value().end() || !definition->is_object()) return {};
    return {integer_member(*definition, "decl_line"), integer_member(*definition, "body_line_start"),
            integer_member(*definition, "decorator_line_start"), integer_member(*definition, "decorator_line_end")};
}

std::string_view entity_at_match_reason(const storage::EntityRecord& entity, std::int64_t line) {
    if (is_file_scope_entity(entity)) return "containing_range";
    const DefinitionRanges r = entity_line_ranges(entity.properties);
    if (!r.decl_line) return "containing_range";
    if (line < *r.decl_line && r.decorator_line_start && line >= *r.decorator_line_start) return "decorator_range";
    if (r.body_line_start) return line < *r.body_line_start ? "declaration" : "body_range";
    return line == *r.decl_line ? "declaration" : "containing_range";
}

base::Json entity_at_candidate_json(storage::Connection& conn, const storage::EntityRecord& entity) {
    base::Json row = {{"kind", entity.kind},
                      {"source_line_end", optional_json(entity.source_line_end)},
                      {"source_line_start", optional_json(entity.source_line_start)}};
    if (auto reason = entity_briefing_block_reason(entity)) {
        // Each text is tested on its own, so a blocked row may show its name while its id is null.
        auto shown = [](const std::string& text) { return looks_high_entropy(text) ? base::Json(nullptr) : base::Json(text); };
        row["briefing_blocked"] = *reason;
        row["id"] = shown(entity.id);
        row["name"] = shown(entity.name);
        row["short_name"] = shown(entity.short_name);
        // Set to null without a lookup, so a blocked row has the same keys as an ordinary one.
        row["sei"] = nullptr;
        return row;
    }
    row["id"] = entity.id;
    row["name"] = entity.name;
    row["short_name"] = entity.short_name;
    auto sei = storage::sei::alive_sei_for_locator(conn, entity.id);
    // A failed SEI read looks the same as an entity without one: the row is kept and the field is
    // null.
    row["sei"] = sei.ok() && sei.value() ? base::Json(*sei.value()) : base::Json(nullptr);
    return row;
}

base::Json entity_at_result(storage::Connection& conn, std::optional<std::int64_t> query_line,
                            const std::optional<storage::EntityRecord>& chosen,
                            const std::vector<storage::EntityRecord>& candidates,
                            const std::vector<storage::EntityRecord>& ancestors,
                            const snapshot::ProjectSnapshot& snapshot) {
    base::Json out = {{"alternatives", base::Json::array()},
                      {"containing_stack", base::Json::array()},
                      {"freshness", freshness_json(snapshot)},
                      {"match_reason", "no_match"},
                      {"query_line", optional_json(query_line)},
                      {"range", nullptr}};
    if (!chosen) return out;
    // Walks the ancestors backwards and adds the chosen entity last. Given a class followed by its
    // module, the stack reads module, class, chosen entity.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
        out["containing_stack"].push_back(entity_at_candidate_json(conn, *it));
    out["containing_stack"].push_back(entity_at_candidate_json(conn, *chosen));
    out["range"] = range_json(*chosen);
    // Without a line there is nothing to match against, so the reason is fixed and alternatives
    // stays empty.
    if (!query_line) {
        out["match_reason"] = "entity";
        return out;
    }
    out["match_reason"] = std::string(entity_at_match_reason(*chosen, *query_line));
    out["alternatives"] = alternatives_json(conn, *chosen, candidates, *query_line);
    return out;
}

} // namespace quillmark::mcp
