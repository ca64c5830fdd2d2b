// Match contexts and the evaluation of guidance match rules.
#include "storage/guidance/guidance_match.h"

#include <vector>

#include "base/utf8/utf8.h"
#include "storage/guidance/guidance_path_glob.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::storage::guidance {
namespace {

// Path components the way the platform compares them: repeated separators and "." steps
// (other than a leading one) do not count, a leading "/" is a component of its own.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    const bool absolute = path.starts_with('/');
    // This also makes the list non-empty, so the dot in "/./a" is not taken for a leading one.
    if (absolute) out.push_back("/");
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const auto part = path.substr(start, slash - start);
        // For example "./a//b/./c/" gives ".", "a", "b", "c". A ".." is kept as an ordinary
        // component and not resolved.
        const bool leading_dot = out.empty() && part == ".";
        if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
        start = slash + 1;
    }
    return out;
}

// Every tag of the entity, whatever plug-in attached it; cached, as contexts are built in loops.
Result<std::set<std::string>> entity_tag_set(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT tag FROM entity_tags WHERE entity_id = ?1"));
    QM_TRY(stmt->bind_all(entity_id));
    std::set<std::string> tags;
    while (QM_TRY(stmt->step())) tags.insert(QM_TRY(stmt->column_text(0)));
    return tags;
}

// The operand of a rule when it is a JSON string.
const std::string* operand(const base::Json& rule, std::string_view key) {
    const auto it = rule.find(key);
    // A missing key and a value of another type both give null, which the rules treat as no match.
    // The pointer leads into `rule`, so it holds only while that object lives unchanged.
    if (it == rule.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

} // namespace

std::optional<std::string> source_path_for_rules(const std::optional<std::string>& stored,
                                                 const std::filesystem::path& project_root) {
    if (!stored) return std::nullopt;
    const auto root_parts = components(project_root.native());
    const auto path_parts = components(*stored);
    // An empty root would count as a prefix of any path, so it is excluded. A path equal to the
    // root passes and ends as an empty string.
    if (root_parts.empty() || root_parts.size() > path_parts.size()) return stored;
    for (std::size_t i = 0; i < root_parts.size(); ++i)
        if (root_parts[i] != path_parts[i]) return stored;
    // Joined from components, not cut from the text, so the result is normalised: root "/p/q" with
    // "/p/q//src/./a.cc" gives "src/a.cc". Comparing whole components also keeps "/p/qq/a.cc"
    // outside that root.
    std::string rest;
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest.append(path_parts[i]);
    }
    if (!base::utf8::is_valid(rest)) return stored;
    return rest;
}

// Gathers for one entity the same facts that GuidedSummaryInvalidator::load collects in bulk. A
// fact added to the context has to be filled in both places, or a rule would match here and not
// there.
Result<GuidanceMatchContext> entity_match_context(Connection& conn, const EntityRecord& entity,
                                                  const std::filesystem::path& project_root) {
    GuidanceMatchContext context;
    context.source_path = source_path_for_rules(entity.source_file_path, project_root);
    context.tags = QM_TRY(entity_tag_set(conn, entity.id));
    // Without an enclosing subsystem the field stays empty, and no subsystem rule can match.
    if (auto nearest = QM_TRY(query::nearest_subsystem(conn, entity.id))) context.subsystem_id = std::move(nearest->second);
    context.kind = entity.kind;
    context.entity_id = entity.id;
    return context;
}

Result<std::optional<GuidanceMatchContext>> match_context_for_entity(Connection& conn, std::string_view entity_id,
                                                                     const std::filesystem::path& project_root) {
    auto entity = QM_TRY(query::entity_by_id(conn, entity_id));
    if (!entity) return std::optional<GuidanceMatchContext>{};
    return std::optional<GuidanceMatchContext>{QM_TRY(entity_match_context(conn, *entity, project_root))};
}

MatchRuleOutcome match_rule_matches(const base::Json& rule, const GuidanceMatchContext& context) {
    const std::string* type = rule.is_object() ? operand(rule, "type") : nullptr;
    if (type == nullptr) return MatchRuleOutcome::no_match();
    // The label is the rule's own type string, so the caller learns which sort of rule matched.
    const auto matched_if = [&](bool condition) {
        return condition ? MatchRuleOutcome::matched(*type) : MatchRuleOutcome::no_match();
    };
    if (*type == "tag") {
        const auto* value = operand(rule, "value");
        return matched_if(value != nullptr && context.tags.contains(*value));
    }
    if (*type == "path") {
        const auto* pattern = operand(rule, "pattern");
        // The source path is optional, and this order of tests keeps an empty one from being
        // dereferenced; an entity without a path matches no path rule.
        return matched_if(pattern != nullptr && context.source_path &&
                          path_pattern_matches(*pattern, *context.source_path));
    }
    if (*type == "kind") {
        const auto* value = operand(rule, "value");
        return matched_if(value != nullptr && *value == context.kind);
    }
    if (*type == "entity") {
        const auto* id = operand(rule, "id");
        return matched_if(id != nullptr && *id == context.entity_id);
    }
    if (*type == "subsystem") {
        const auto* id = operand(rule, "id");
        return matched_if(id != nullptr && context.subsystem_id && *id == *context.subsystem_id);
    }
    // The taint tool's groups are not known to the index; a caller may note that one was asked.
    if (*type == "tarnwick_group") return MatchRuleOutcome::deferred();
    // An unknown type ends here, so a rule this code does not recognise selects nothing and raises
    // no error.
    return MatchRuleOutcome::no_match();
}

const base::Json* effective_match_rules(const base::Json& properties) {
    if (!properties.is_object()) return nullptr;
    const auto it = properties.find("match_rules");
    if (it == properties.end() || !it->is_array() || it->empty()) return nullptr;
    // Points into `properties`, so the caller must keep that object alive and unchanged while
    // using the rules.
    return &*it;
}

std::optional<std::string> first_matching_rule(const base::Json& rules, const GuidanceMatchContext& context) {
    if (!rules.is_array()) return std::nullopt;
    for (const auto& rule : rules) {
        auto outcome = match_rule_matches(rule, context);
        // Rules are alternatives: one match is enough, and array order decides which label is
        // returned. A list holding only deferred rules gives nothing.
        if (outcome.kind == MatchRuleOutcome::Kind::Matched) return std::move(outcome.label);
    }
    return std::nullopt;
}

// Looks at rules only. A `guides` edge to the entity is not consulted here, whereas
// GuidedSummaryInvalidator::invalidate takes both into account.
Result<bool> sheet_matches_entity(Connection& conn, const base::Json& properties, std::string_view entity_id,
                                  const std::filesystem::path& project_root) {
    const base::Json* rules = effective_match_rules(properties);
    if (rules == nullptr) return false;
    auto context = QM_TRY(match_context_for_entity(conn, entity_id, project_root));
    if (!context) return false;
    return first_matching_rule(*rules, *context).has_value();
}

} // namespace quillmark::storage::guidance
