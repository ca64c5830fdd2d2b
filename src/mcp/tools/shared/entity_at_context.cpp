// Match reasons, stack rows, ranges and alternatives of the entity_at evidence block.
#include "mcp/tools/shared/entity_at_context.h"

#include <limits>
#include <unordered_map>

#include "mcp/tools/shared/entity_json.h"
#include "storage/sei/sei_reads.h"

namespace quillmark::mcp {
namespace {

// The scan stops at this many matches, so the earliest candidates win.
constexpr std::size_t kMaxAlternatives = 8;

// A missing member, a string, a fraction and a number too large all come back as nullopt, so one
// bad member costs only its own field.
std::optional<std::int64_t> integer_member(const base::Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) return std::nullopt;
    // Non-negative integers are held unsigned; those above the signed range do not fit.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // Tested before the cast: 9223372036854775807 passes, while one more gives nullopt and not
        // a negative line.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

// The source lines come from the entity's own fields, the other four from its properties. All six
// keys are there even when null, while briefing_blocked appears only with a reason.
base::Json range_json(const storage::EntityRecord& entity) {
    const DefinitionRanges r = entity_line_ranges(entity.properties);
    base::Json out = {{"body_line_start", base::optional_json(r.body_line_start)},
                      {"decl_line", base::optional_json(r.decl_line)},
                      {"decorator_line_end", base::optional_json(r.decorator_line_end)},
                      {"decorator_line_start", base::optional_json(r.decorator_line_start)},
                      {"source_line_end", base::optional_json(entity.source_line_end)},
                      {"source_line_start", base::optional_json(entity.source_line_start)}};
    if (auto reason = entity_briefing_block_reason(entity)) out["briefing_blocked"] = *reason;
    return out;
}

// The candidates after the first with the chosen entity's span, at most eight.
base::Json alternatives_json(storage::Connection& conn, const storage::EntityRecord& chosen,
                             const std::vector<storage::EntityRecord>& candidates, std::int64_t line) {
    base::Json out = base::Json::array();
    // Without both ends there is no span to compare, so the list stays empty.
    if (!chosen.source_line_start || !chosen.source_line_end) return out;
    const std::int64_t span = *chosen.source_line_end - *chosen.source_line_start;
    std::vector<const storage::EntityRecord*> kept;
    // Index 0 is the chosen entity, which would otherwise be listed as its own alternative.
    for (std::size_t i = 1; i < candidates.size() && kept.size() < kMaxAlternatives; ++i) {
        const auto& c = candidates[i];
        if (c.source_line_start && c.source_line_end && *c.source_line_end - *c.source_line_start == span)
            kept.push_back(&c);
    }
    // The loop below pairs rows[i] with kept[i], so the rows must come back one for each entity
    // and in the same order.
    auto rows = entity_rows_json(conn, kept);
    for (std::size_t i = 0; i < kept.size(); ++i)
        out.push_back({{"entity", std::move(rows[i])}, {"match_reason", std::string(entity_at_match_reason(*kept[i], line))}});
    return out;
}

// The stack rows of `entities` in order, with one SEI query for all the unblocked ones; a failed
// lookup leaves every `sei` null.
std::vector<base::Json> stack_rows_json(storage::Connection& conn, const std::vector<const storage::EntityRecord*>& entities) {
    // Kept parallel to `entities`, so the row loop can reuse each reason by index.
    std::vector<std::optional<std::string>> reasons;
    std::vector<std::string> open;
    for (const auto* e : entities) {
        reasons.push_back(entity_briefing_block_reason(*e));
        // Blocked entities are left out of the query, and their rows get a null `sei` below.
        if (!reasons.back()) open.push_back(e->id);
    }
    auto seis = storage::sei::alive_seis_for_locators(conn, open);
    // Stands in for the map when the lookup failed, so the row loop needs no second path. It must
    // live as long as `sei_of`, which may refer to it.
    const std::unordered_map<std::string, std::string> none;
    const auto& sei_of = seis.ok() ? seis.value() : none;
    std::vector<base::Json> rows;
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const auto* e = entities[i];
        base::Json row = {{"kind", e->kind},
                          {"source_line_end", base::optional_json(e->source_line_end)},
                          {"source_line_start", base::optional_json(e->source_line_start)}};
        if (const auto& reason = reasons[i]) {
            // Each text is judged by itself, so a blocked row may show its name and still have a
            // null id.
            auto shown = [](const std::string& text) { return looks_high_entropy(text) ? base::Json(nullptr) : base::Json(text); };
            row["briefing_blocked"] = *reason;
            row["id"] = shown(e->id);
            row["name"] = shown(e->name);
            row["short_name"] = shown(e->short_name);
            row["sei"] = nullptr;
        } else {
            row["id"] = e->id;
            row["name"] = e->name;
            row["short_name"] = e->short_name;
            auto found = sei_of.find(e->id);
            row["sei"] = found != sei_of.end() ? base::Json(found->second) : base::Json(nullptr);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

// Text that does not parse, a non-object at either level or a missing definition gives four absent
// fields and no error, so callers treat it like an entity with nothing recorded.
DefinitionRanges entity_line_ranges(std::string_view properties) {
    auto parsed = base::parse_json(properties);
    if (!parsed.ok() || !parsed.value().is_object()) return {};
    auto definition = parsed.value().find("definition");
    if (definition == parsed.value().end() || !definition->is_object()) return {};
    // Filled by position, so the order must follow the struct's fields; they share one type, and a
    // swap would compile unnoticed.
    return {integer_member(*definition, "decl_line"), integer_member(*definition, "body_line_start"),
            integer_member(*definition, "decorator_line_start"), integer_member(*definition, "decorator_line_end")};
}

std::string_view entity_at_match_reason(const storage::EntityRecord& entity, std::int64_t line) {
    if (is_file_scope_entity(entity)) return "containing_range";
    // A line of another definition of the name (an extra range: an `else` branch, an
    // `@overload` stub) is none of the declaration's or the body's lines this entity records.
    if (entity.source_line_start && entity.source_line_end &&
        (line < *entity.source_line_start || line > *entity.source_line_end))
        return "containing_range";
    const DefinitionRanges r = entity_line_ranges(entity.properties);
    if (!r.decl_line) return "containing_range";
    // The decorators' end is not consulted, so a line between the last decorator and the
    // declaration still counts as decorator_range.
    if (line < *r.decl_line && r.decorator_line_start && line >= *r.decorator_line_start) return "decorator_range";
    if (r.body_line_start) return line < *r.body_line_start ? "declaration" : "body_range";
    // With no body start recorded, only the declaration line itself can be told apart from the
    // rest.
    return line == *r.decl_line ? "declaration" : "containing_range";
}

base::Json entity_at_result(storage::Connection& conn, std::optional<std::int64_t> query_line,
                            const std::optional<storage::EntityRecord>& chosen,
                            const std::vector<storage::EntityRecord>& candidates,
                            const std::vector<storage::EntityRecord>& ancestors,
                            const tools::status::ProjectSnapshot& snapshot) {
    // The block starts complete, as the answer for no match, so the early returns below give the
    // same six keys.
    base::Json out = {{"alternatives", base::Json::array()},
                      {"containing_stack", base::Json::array()},
                      {"freshness", tools::status::freshness_json(snapshot)},
                      {"match_reason", "no_match"},
                      {"query_line", base::optional_json(query_line)},
                      {"range", nullptr}};
    if (!chosen) return out;
    std::vector<const storage::EntityRecord*> stack;
    // Ancestors arrive nearest first and are reversed, so the stack runs from the outermost
    // inwards and ends with the chosen entity: a class then its module become module, class,
    // method.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) stack.push_back(&*it);
    stack.push_back(&*chosen);
    for (auto& row : stack_rows_json(conn, stack)) out["containing_stack"].push_back(std::move(row));
    out["range"] = range_json(*chosen);
    // Without a line there is nothing to match against, so the reason is "entity" and the
    // alternatives stay empty.
    if (!query_line) {
        out["match_reason"] = "entity";
        return out;
    }
    out["match_reason"] = std::string(entity_at_match_reason(*chosen, *query_line));
    out["alternatives"] = alternatives_json(conn, *chosen, candidates, *query_line);
    return out;
}

} // namespace quillmark::mcp
