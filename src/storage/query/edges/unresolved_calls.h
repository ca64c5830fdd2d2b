// Reads of the unresolved call sites that plug-ins reported. Only fresh sites count: those whose
// caller's current content hash still equals the hash stored with the site.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

struct UnresolvedCallSiteRow {
    std::string caller_entity_id;
    std::string caller_content_hash;
    std::string site_key;
    std::int64_t site_ordinal = 0;
    std::optional<std::string> source_file_id;
    std::int64_t source_byte_start = 0;
    std::int64_t source_byte_end = 0;
    std::string callee_expr;

    bool operator==(const UnresolvedCallSiteRow&) const = default;
};

// The texts a callee expression is matched with against one entity: the tail of its short name
// (after the last "."), its name, and "%." and "%::" before the LIKE-escaped tail.
struct CalleeNamePatterns {
    std::string tail;
    std::string name;
    std::string dotted_suffix;
    std::string path_suffix;
};

CalleeNamePatterns callee_name_patterns(const EntityRecord& target);

// Row limits: 0 becomes 1, anything above 500 becomes 500.
std::int64_t clamp_site_limit(std::size_t limit);

// The caller's sites, by ordinal then site key.
Result<std::vector<UnresolvedCallSiteRow>> unresolved_sites_of_caller(Connection& conn, std::string_view caller_id,
                                                                      std::size_t limit);

// Sites whose callee expression names `target` (the tail alone, the name, or ending in "." or
// "::" and the tail); sites of callers in the target's own file first, then by caller, ordinal
// and site key.
Result<std::vector<UnresolvedCallSiteRow>> unresolved_sites_matching_callee(Connection& conn,
                                                                            const EntityRecord& target,
                                                                            std::size_t limit);

// How many sites name `target`, uncapped.
Result<std::int64_t> count_unresolved_sites_matching_callee(Connection& conn, const EntityRecord& target);

// Whether the table of callee name keys answers for the index now (building it when due). The
// two reads above check it themselves; a body that runs both checks once and passes the answer.
bool callee_name_table_usable(Connection& conn);
Result<std::vector<UnresolvedCallSiteRow>> unresolved_sites_matching_callee(Connection& conn,
                                                                            const EntityRecord& target,
                                                                            std::size_t limit, bool narrowed);
Result<std::int64_t> count_unresolved_sites_matching_callee(Connection& conn, const EntityRecord& target,
                                                           bool narrowed);

// True when any fresh site exists.
Result<bool> has_unresolved_call_sites(Connection& conn);

// The entities whose short name equals the identifier at the end of some site's callee
// expression (after its last "." or ":"), ascending by id.
Result<std::set<std::string>> unresolved_callee_name_matches(Connection& conn);

} // namespace quillmark::storage::query
