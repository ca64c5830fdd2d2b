// What the graph shortcuts (import cycles, coupling hotspots, dead code) share: the confidence
// ceiling as an IN list, the module-scope import filter, ids interned to dense numbers for the
// call, key-order reads of the edge ranges, the tag-derived id sets, and the entity rows of
// ids that may have lost their row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::shortcuts {

// The most edge rows an import or reachability read takes; one more row tells that more exist.
inline constexpr std::size_t kEdgeRowCap = 500000;

// An `imports` edge whose properties are absent, not JSON, or neither type-only nor of a scope
// other than "module".
extern const std::string_view kImportEdgeScopeFilter;

// "'resolved'", "'resolved', 'ambiguous'" or "'resolved', 'ambiguous', 'inferred'".
std::string_view confidence_in_list(storage::EdgeConfidence ceiling);

// Ids numbered in the order first seen; numbers index plain vectors for the rest of the call.
class IdInterner {
public:
    std::uint32_t intern(std::string_view id);
    std::optional<std::uint32_t> find(std::string_view id) const;
    const std::string& name(std::uint32_t number) const { return m_names[number]; }
    std::size_t size() const { return m_names.size(); }

private:
    // Looked up by view, so an id already numbered costs no allocation.
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
    };
    std::unordered_map<std::string, std::uint32_t, ViewHash, std::equal_to<>> m_numbers;
    std::vector<std::string> m_names;
};

// Steps a statement whose LIMIT ?1 is bound to `cap` plus one, handing each row to `on_row`
// until `cap` rows were taken; true when one more row existed.
base::Result<bool> read_capped_rows(storage::Connection& conn, const std::string& sql, std::size_t cap,
                                    const std::function<base::Result<void>(const storage::Statement&)>& on_row);

// The importing module to the modules it imports, interned; `targets[n]` is empty for a module
// that imports nothing.
struct ImportAdjacency {
    IdInterner ids;
    std::vector<std::vector<std::uint32_t>> targets;
    bool truncated = false;
};

// The module-scope `imports` edges within the ceiling, in key order, at most `cap`.
base::Result<ImportAdjacency> import_edges_query(storage::Connection& conn, storage::EdgeConfidence ceiling,
                                                 std::size_t cap);

// Importing ids from `low` to `high`, both included.
struct IdRange {
    std::string low;
    std::string high;
};

// The module-scope `imports` edges within the ceiling whose two ends are both in `members`,
// read only where the importing id lies in `ranges` (which must hold every member): the graph
// the whole read restricted to `members` gives. That holds only while the whole read would not
// be cut at `cap`, so when the index has more `imports` edges than `cap` this reads nothing and
// answers nullopt.
base::Result<std::optional<ImportAdjacency>> import_edges_among(storage::Connection& conn,
                                                                storage::EdgeConfidence ceiling, std::size_t cap,
                                                                const std::vector<IdRange>& ranges,
                                                                const std::unordered_set<std::string>& members);

// The import cycles: components of two or more modules and modules importing themselves, each
// sorted byte-wise, ordered by their first member. Tarjan's algorithm on an explicit stack.
std::vector<std::vector<std::string>> strongly_connected_components(const ImportAdjacency& graph);

// The distinct ids tagged with any of `tags`; no tags, no query.
base::Result<std::unordered_set<std::string>> tagged_entity_ids(storage::Connection& conn,
                                                                std::span<const std::string_view> tags);

// The ids tagged "test" and the ids of the core plug-in's entities.
base::Result<std::unordered_set<std::string>> first_party_filter(storage::Connection& conn);

// The entity_json row of each id in order, read in batches; an id without a readable row is
// {"id", "sei": null}.
std::vector<base::Json> entity_rows_or_bare(storage::Connection& conn, const std::vector<std::string>& ids);

} // namespace quillmark::mcp::tools::shortcuts
