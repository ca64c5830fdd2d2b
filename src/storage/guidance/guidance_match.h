// Which entities a guidance sheet applies to: the facts of an entity that match rules look at,
// the outcome of one rule, and whether any rule of a sheet selects an entity.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::guidance {

// The facts of one entity that rules look at.
struct GuidanceMatchContext {
    std::string kind;
    std::string entity_id;
    std::optional<std::string> source_path; // relative to the project root when it lies under it
    std::optional<std::string> subsystem_id; // of the nearest enclosing module in a subsystem
    std::set<std::string> tags;

    bool operator==(const GuidanceMatchContext&) const = default;
};

struct MatchRuleOutcome {
    enum class Kind { Matched, NoMatch, Deferred };
    Kind kind = Kind::NoMatch;
    std::string label; // for Matched: "tag", "path", "kind", "entity" or "subsystem"

    static MatchRuleOutcome matched(std::string label) { return {Kind::Matched, std::move(label)}; }
    static MatchRuleOutcome no_match() { return {}; }
    static MatchRuleOutcome deferred() { return {Kind::Deferred, {}}; }
    bool operator==(const MatchRuleOutcome&) const = default;
};

// The stored source path as rules see it: the part below `project_root` (compared component
// by component) when the path lies under it and that part is UTF-8, else the path unchanged.
std::optional<std::string> source_path_for_rules(const std::optional<std::string>& stored,
                                                 const std::filesystem::path& project_root);

Result<GuidanceMatchContext> entity_match_context(Connection& conn, const EntityRecord& entity,
                                                  const std::filesystem::path& project_root);
// Nothing for an unknown id.
Result<std::optional<GuidanceMatchContext>> match_context_for_entity(Connection& conn, std::string_view entity_id,
                                                                     const std::filesystem::path& project_root);

// Pure; a malformed rule simply does not match.
MatchRuleOutcome match_rule_matches(const base::Json& rule, const GuidanceMatchContext& context);

// The "match_rules" of a sheet's properties when it is a non-empty array, else nullptr: such a
// sheet applies to no entity by rule.
const base::Json* effective_match_rules(const base::Json& properties);

// The first rule of `rules` (an array) that matches; Deferred rules are passed over.
std::optional<std::string> first_matching_rule(const base::Json& rules, const GuidanceMatchContext& context);

// Whether any rule of the sheet's properties selects the entity; false for an unknown entity
// and, without touching the database, for a sheet without rules.
Result<bool> sheet_matches_entity(Connection& conn, const base::Json& properties, std::string_view entity_id,
                                  const std::filesystem::path& project_root);

} // namespace quillmark::storage::guidance
