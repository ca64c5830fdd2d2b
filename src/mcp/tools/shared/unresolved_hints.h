// The recovery signals of the caller lists for the calls the index holds unresolved: how many
// unresolved call sites name-match an entity, the hint that points at the call-site list, the
// sites themselves as candidate rows, and the blind spots a search did not cover.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// The labels of the static blind spots.
inline constexpr const char* kAttributeReceiverCalls = "attribute-receiver-calls";
inline constexpr const char* kUnresolvedStaticCalls = "unresolved-static-calls";
// Ambiguous calls of the entity that the requested tier leaves out: a call through an instance
// that may dispatch to it as an override, or a call with several possible targets.
inline constexpr const char* kDynamicDispatch = "dynamic-dispatch";

struct UnresolvedHint {
    std::int64_t count = 0;
    base::Json next_action; // the hint text, or null when the count is 0
};

// The fresh unresolved sites whose callee text name-matches `entity`, and the hint naming them.
// `narrowed`: storage::query::callee_name_table_usable, checked once by the caller's body.
storage::Result<UnresolvedHint> unresolved_name_match_hint(storage::Connection& conn,
                                                           const storage::EntityRecord& entity, bool narrowed);

// The hint and, when `with_candidates`, at most 200 of those sites as {callee_text, line, path,
// why}, `line` from the site check of the caller's file under `project_root`. The sites are read
// first: fewer than 200 are all of them, so their number is the count and the sites are not
// scanned a second time to count them.
struct UnresolvedCallers {
    UnresolvedHint hint;
    base::Json candidates = base::Json::array();
};
storage::Result<UnresolvedCallers> unresolved_callers(storage::Connection& conn, const storage::EntityRecord& entity,
                                                      const std::filesystem::path& project_root, bool narrowed,
                                                      bool with_candidates);

// Callers and neighbourhood: both unresolved labels when name-matching sites exist below tier
// inferred, then the dispatch label when the tier left ambiguous callers out.
base::Json neighborhood_scope_excludes(storage::EdgeConfidence tier, bool has_name_matches, bool ambiguous_left_out);
// Adds to `next_action` (null or the unresolved hint) the pointer to the `left_out` ambiguous
// caller rows the tier did not list.
void add_dispatch_hint(base::Json& next_action, std::size_t left_out);
// Joins `hint` to `next_action`: null becomes the hint, a text gains "; " and the hint.
void append_next_action(base::Json& next_action, std::string hint);
// Execution paths from the static index: [] at tier inferred, else the attribute-receiver label,
// then the unresolved label when the index holds any fresh unresolved site.
base::Json static_path_scope_excludes(storage::EdgeConfidence tier, bool any_unresolved_sites);

} // namespace quillmark::mcp
