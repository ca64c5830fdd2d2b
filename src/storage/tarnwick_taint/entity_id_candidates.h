// Qualified names of sibling tools turned into entity ids: candidate ids are built from the
// plug-ins and kinds the index holds, and each name reports the one id, the several ids, or none
// that exist.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::tarnwick_taint {

struct Resolved { std::string id; };
struct Ambiguous { std::vector<std::string> ids; };
struct Unresolved {};
using NameOutcome = std::variant<Resolved, Ambiguous, Unresolved>;

struct NameResolution {
    std::string name;
    NameOutcome outcome;
};

// For each name, the ids "{plugin}:function:{name}" that exist, over the given plug-in or every
// plug-in holding functions; several matches are listed in plug-in order.
Result<std::vector<NameResolution>> function_id_candidates_for_plugins(Connection& conn,
                                                                       const std::vector<std::string>& names,
                                                                       const std::optional<std::string>& plugin_id);
Result<std::vector<NameResolution>> function_id_candidates(Connection& conn, const std::vector<std::string>& names);

// For each name, the existing ids "{plugin}:{kind}:{name}" over the (plug-in, kind) pairs the
// index holds (files and subsystems never), narrowed by a given kind and plug-in; a name that
// already begins with a pair's prefix is tried unchanged as well. Matches sorted by bytes.
Result<std::vector<NameResolution>> entity_id_prefixes(Connection& conn, const std::vector<std::string>& names,
                                                       const std::optional<std::string>& kind,
                                                       const std::optional<std::string>& plugin_id);

} // namespace quillmark::storage::tarnwick_taint
