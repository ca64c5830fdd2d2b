/*
 * Takes a scope from request text to a membership test in stages: the text is classified by its
 * shape alone, then looked up in the index, which turns an entity or prefix into a set of ids and
 * leaves a pattern as it is. After that, callers either test one entity at a time or expand the
 * scope into explicit ids. Both routes use the same path rule, so a pattern selects by the same
 * test in each.
 */
#include "mcp/tools/shared/scope/catalogue_scope.h"

#include <string>
#include <type_traits>
#include <utility>

#include "storage/guidance/guidance_match.h"
#include "storage/guidance/guidance_path_glob.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_prefix.h"
#include "storage/query/entities/entity_source_paths.h"

namespace quillmark::mcp::tools {

namespace {

// Three ':'-pieces or more whose first two are not empty: the shape of every entity id.
bool looks_like_entity_id(std::string_view text) {
    // "py:func:a.b" passes, with colons at 2 and 7. "a::b" fails because its second piece is
    // empty, and so is read as a name prefix.
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos || first == 0) return false;
    const std::size_t second = text.find(':', first + 1);
    return second != std::string_view::npos && second > first + 1;
}

} // namespace

bool ResolvedScope::scope_truncated() const {
    // A path pattern reports false here, since it has collected nothing yet; its own truncation
    // appears only in resolve_scope.
    const auto* set = std::get_if<EntitySet>(&value);
    return set != nullptr && set->truncated;
}

std::string scope_memo_key(const CatalogueScope& scope) {
    // The variant index keeps equal texts of different kinds apart: prefix "pkg" gives "2:pkg" and
    // pattern "pkg" gives "3:pkg". The whole project is "0:".
    std::string key = std::to_string(scope.value.index());
    key += ':';
    std::visit(
        [&](const auto& part) {
            using Part = std::decay_t<decltype(part)>;
            if constexpr (std::is_same_v<Part, CatalogueScope::Entity>) key += part.id;
            else if constexpr (std::is_same_v<Part, CatalogueScope::QualnamePrefix>) key += part.prefix;
            else if constexpr (std::is_same_v<Part, CatalogueScope::PathGlob>) key += part.pattern;
        },
        scope.value);
    return key;
}

base::Result<CatalogueScope> parse_scope_arg(const base::Json& arguments) {
    auto found = arguments.find("scope");
    if (found == arguments.end() || found->is_null()) return CatalogueScope{};
    if (!found->is_string()) return base::Error("scope must be a string or null");
    const std::string& text = found->get_ref<const std::string&>();
    if (text.empty()) return base::Error("scope must be a non-empty string when present");
    // The first matching shape wins, so a text with a slash or star is a pattern even when it also
    // has the colons of an id.
    if (text.find_first_of("/*") != std::string::npos) return CatalogueScope{CatalogueScope::PathGlob{text}};
    if (looks_like_entity_id(text)) return CatalogueScope{CatalogueScope::Entity{text}};
    return CatalogueScope{CatalogueScope::QualnamePrefix{text}};
}

base::Result<ResolvedScope> apply_scope(const CatalogueScope& scope, storage::Connection& conn) {
    if (const auto* entity = std::get_if<CatalogueScope::Entity>(&scope.value)) {
        auto subtree = QM_TRY(storage::query::contained_subtree(conn, entity->id, kScopeEntityCap));
        ResolvedScope::EntitySet set;
        set.ids.reserve(subtree.items.size() + 1);
        for (auto& id : subtree.items) set.ids.insert(std::move(id));
        // Added whether or not the subtree lists it; the set absorbs a duplicate. An id the
        // subtree read finds nothing for thus still gives a set of one, not an unlimited scope.
        set.ids.insert(entity->id);
        set.truncated = subtree.truncated;
        return ResolvedScope{std::move(set)};
    }
    if (const auto* prefix = std::get_if<CatalogueScope::QualnamePrefix>(&scope.value)) {
        auto found = QM_TRY(storage::query::entity_ids_with_prefix(conn, prefix->prefix, kScopeEntityCap));
        // A plain word such as "src" lands here when no id matches it, and is then tested against
        // source paths.
        if (found.items.empty()) return ResolvedScope{ResolvedScope::PathGlob{prefix->prefix}};
        ResolvedScope::EntitySet set;
        set.ids.reserve(found.items.size());
        for (auto& id : found.items) set.ids.insert(std::move(id));
        set.truncated = found.truncated;
        return ResolvedScope{std::move(set)};
    }
    if (const auto* glob = std::get_if<CatalogueScope::PathGlob>(&scope.value))
        return ResolvedScope{ResolvedScope::PathGlob{glob->pattern}};
    return ResolvedScope{};
}

base::Result<ScopeEntitySet> resolve_scope(const ResolvedScope& scope, storage::Connection& conn,
                                           const std::filesystem::path& project_root) {
    if (const auto* set = std::get_if<ResolvedScope::EntitySet>(&scope.value))
        return ScopeEntitySet{set->ids, set->truncated};
    const auto* glob = std::get_if<ResolvedScope::PathGlob>(&scope.value);
    // Leaves ids unset, which means no restriction.
    if (glob == nullptr) return ScopeEntitySet{};
    auto rows = QM_TRY(storage::query::entity_source_paths(conn, kScopeEntityCap));
    // The set is present from the start, so a pattern that matches nothing selects nothing; an
    // unset one would mean the whole project.
    ScopeEntitySet out{EntityIdSet{}, rows.truncated};
    for (auto& [id, path] : rows.items)
        if (scope_path_matches(glob->pattern, path, project_root)) out.ids->insert(std::move(id));
    return out;
}

bool scope_contains(const ResolvedScope& scope, std::string_view entity_id,
                    const std::optional<std::string>& source_path, const std::filesystem::path& project_root) {
    if (const auto* set = std::get_if<ResolvedScope::EntitySet>(&scope.value))
        return set->ids.contains(std::string(entity_id));
    if (const auto* glob = std::get_if<ResolvedScope::PathGlob>(&scope.value))
        return scope_path_matches(glob->pattern, source_path, project_root);
    return true;
}

bool scope_path_matches(std::string_view pattern, const std::optional<std::string>& source_path,
                        const std::filesystem::path& project_root) {
    // An entity without a source path is outside every path scope, so keys read without their
    // paths would all be dropped.
    if (!source_path) return false;
    const auto relative = storage::guidance::source_path_for_rules(source_path, project_root);
    return relative && storage::guidance::path_pattern_matches(pattern, *relative);
}

} // namespace quillmark::mcp::tools
