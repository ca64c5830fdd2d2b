// The optional `scope` of the catalogue tools: what the text means (an entity and everything it
// contains, a qualified-name prefix, or a path pattern), the entities it selects in the index,
// and the test of one entity against it. A scope never collects more than kScopeEntityCap
// entities; reaching the cap is reported by a flag, never as an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools {

// The most entities a scope collects, and the most source-path rows a path scope examines.
inline constexpr std::size_t kScopeEntityCap = 50000;

// The parsed `scope` argument.
struct CatalogueScope {
    struct Project {};
    struct Entity { std::string id; };
    struct QualnamePrefix { std::string prefix; };
    struct PathGlob { std::string pattern; };
    std::variant<Project, Entity, QualnamePrefix, PathGlob> value = Project{};
};

using EntityIdSet = std::unordered_set<std::string>;

// The scope after it met the index.
struct ResolvedScope {
    struct All {};
    struct EntitySet {
        EntityIdSet ids;
        bool truncated = false;
    };
    struct PathGlob { std::string pattern; };
    std::variant<All, EntitySet, PathGlob> value = All{};

    // True only for an entity set that stopped at the cap.
    bool scope_truncated() const;
};

// A scope turned into explicit members; no `ids` means the whole project.
struct ScopeEntitySet {
    std::optional<EntityIdSet> ids;
    bool truncated = false;
};

// The scope as a key of the answers kept per index version: its variant and its text.
std::string scope_memo_key(const CatalogueScope& scope);

// Absent or null: Project. Otherwise a non-empty string: "scope must be a string or null",
// "scope must be a non-empty string when present".
base::Result<CatalogueScope> parse_scope_arg(const base::Json& arguments);

// Looks the scope up in the index: an entity's subtree, the ids under a qualified-name prefix
// (a prefix that names nothing is taken as a path pattern), or the pattern itself.
base::Result<ResolvedScope> apply_scope(const CatalogueScope& scope, storage::Connection& conn);

// Every member of the scope; a path scope examines the lowest kScopeEntityCap ids that have a
// source path and is truncated when more exist.
base::Result<ScopeEntitySet> resolve_scope(const ResolvedScope& scope, storage::Connection& conn,
                                           const std::filesystem::path& project_root);

bool scope_contains(const ResolvedScope& scope, std::string_view entity_id,
                    const std::optional<std::string>& source_path, const std::filesystem::path& project_root);

// The path rule: the stored path made relative to the root (when it lies under it) against the
// "/"-segment pattern.
bool scope_path_matches(std::string_view pattern, const std::optional<std::string>& source_path,
                        const std::filesystem::path& project_root);

} // namespace quillmark::mcp::tools
