// Candidate entity ids for qualified names, checked in one IN-list lookup.
#include "storage/tarnwick_taint/entity_id_candidates.h"

#include <algorithm>
#include <utility>

#include "storage/query/distinct_scan.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::tarnwick_taint {

namespace {

// Finds the stored entities a qualified name may stand for by composing possible id strings and
// keeping those that exist. Both lookups first settle which plug-ins or (plug-in, kind) pairs to
// try, then build one candidate list per name. existing_candidates checks all the lists together,
// and resolutions turns what is left into outcomes through outcome_of. Names and lists are matched
// by position alone, so a name without a match must keep its empty list.
NameOutcome outcome_of(std::vector<std::string> matches) {
    if (matches.empty()) return Unresolved{};
    if (matches.size() == 1) return Resolved{std::move(matches.front())};
    return Ambiguous{std::move(matches)};
}

// The plug-ins and kinds of the index are read by seeking along the (plugin_id, kind) index.
Result<std::vector<std::string>> all_plugins(Connection& conn) {
    return query::distinct_ascending(conn, "SELECT plugin_id FROM entities ORDER BY plugin_id LIMIT 1",
                                     "SELECT plugin_id FROM entities WHERE plugin_id > ?1 ORDER BY plugin_id LIMIT 1");
}

// The plug-in takes ?1 in both statements, so the kind to seek past is ?2 here, where all_plugins
// has its previous value in ?1.
Result<std::vector<std::string>> kinds_of_plugin(Connection& conn, const std::string& plugin) {
    return query::distinct_ascending(
        conn, "SELECT kind FROM entities WHERE plugin_id = ?1 ORDER BY kind LIMIT 1",
        "SELECT kind FROM entities WHERE plugin_id = ?1 AND kind > ?2 ORDER BY kind LIMIT 1", plugin);
}

Result<std::vector<std::string>> function_plugins(Connection& conn) {
    std::vector<std::string> out;
    for (auto& plugin : QM_TRY(all_plugins(conn))) {
        auto stmt = QM_TRY(conn.prepare_cached(
            "SELECT EXISTS(SELECT 1 FROM entities WHERE plugin_id = ?1 AND kind = 'function')"));
        QM_TRY(query::bind_checked(*stmt, plugin));
        // SELECT EXISTS yields a row even when nothing matches, so the 0 or 1 in its column
        // decides, not the presence of a row.
        if (QM_TRY(stmt->step()) && QM_TRY(stmt->column_int64(0)) != 0) out.push_back(std::move(plugin));
    }
    return out;
}

Result<std::vector<std::pair<std::string, std::string>>> plugin_kind_pairs(Connection& conn,
                                                                           const std::optional<std::string>& kind,
                                                                           const std::optional<std::string>& plugin_id) {
    std::vector<std::pair<std::string, std::string>> out;
    if (kind && plugin_id) {
        // A fully given pair is used without reading the index; if no entity has it, its
        // candidates simply fail the existence check. The file and subsystem filter below is
        // bypassed, so entity_id_prefixes must turn those kinds away before calling.
        out.emplace_back(*plugin_id, *kind);
        return out;
    }
    const std::vector<std::string> plugins =
        plugin_id ? std::vector<std::string>{*plugin_id} : QM_TRY(all_plugins(conn));
    for (const auto& plugin : plugins)
        for (auto& pair_kind : QM_TRY(kinds_of_plugin(conn, plugin))) {
            if (pair_kind == "file" || pair_kind == "subsystem") continue;
            if (kind && pair_kind != *kind) continue;
            out.emplace_back(plugin, std::move(pair_kind));
        }
    return out;
}

// Every name's candidates (in order), asked for all at once.
Result<std::vector<std::vector<std::string>>> existing_candidates(Connection& conn,
                                                                  const std::vector<std::vector<std::string>>& per_name) {
    std::vector<std::string> all;
    for (const auto& candidates : per_name) all.insert(all.end(), candidates.begin(), candidates.end());
    // The set drops the order of the candidates and which name each belongs to. Walking the lists
    // again restores both, and an id listed twice for a name is also matched twice.
    const std::set<std::string> existing = QM_TRY(query::existing_entity_ids(conn, all));
    std::vector<std::vector<std::string>> out;
    for (const auto& candidates : per_name) {
        std::vector<std::string> matches;
        for (const auto& id : candidates)
            if (existing.contains(id)) matches.push_back(id);
        out.push_back(std::move(matches));
    }
    return out;
}

std::vector<NameResolution> resolutions(const std::vector<std::string>& names,
                                        std::vector<std::vector<std::string>> matches) {
    std::vector<NameResolution> out;
    // Reads matches[i] for every name, so matches needs at least one entry per name;
    // existing_candidates ensures this by pushing a list even when it is empty.
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back({names[i], outcome_of(std::move(matches[i]))});
    return out;
}

} // namespace

Result<std::vector<NameResolution>> function_id_candidates_for_plugins(Connection& conn,
                                                                       const std::vector<std::string>& names,
                                                                       const std::optional<std::string>& plugin_id) {
    // Returns before function_plugins would probe the index for nothing.
    if (names.empty()) return std::vector<NameResolution>{};
    const std::vector<std::string> plugins =
        plugin_id ? std::vector<std::string>{*plugin_id} : QM_TRY(function_plugins(conn));
    std::vector<std::vector<std::string>> per_name;
    for (const auto& name : names) {
        std::vector<std::string> candidates;
        // With plug-ins "a" and "b", the name "m.f" gives "a:function:m.f" and "b:function:m.f".
        // If only the second exists the name is Resolved to it; if both do, it is Ambiguous with
        // "a" first.
        for (const auto& plugin : plugins) candidates.push_back(plugin + ":function:" + name);
        per_name.push_back(std::move(candidates));
    }
    return resolutions(names, QM_TRY(existing_candidates(conn, per_name)));
}

Result<std::vector<NameResolution>> function_id_candidates(Connection& conn, const std::vector<std::string>& names) {
    return function_id_candidates_for_plugins(conn, names, std::nullopt);
}

Result<std::vector<NameResolution>> entity_id_prefixes(Connection& conn, const std::vector<std::string>& names,
                                                       const std::optional<std::string>& kind,
                                                       const std::optional<std::string>& plugin_id) {
    std::vector<NameResolution> out;
    if (names.empty()) return out;
    if (kind && (*kind == "subsystem" || *kind == "file")) {
        // Each name still gets its entry, so the result has the same length and order as for other
        // kinds.
        for (const auto& name : names) out.push_back({name, Unresolved{}});
        return out;
    }
    const auto pairs = QM_TRY(plugin_kind_pairs(conn, kind, plugin_id));
    std::vector<std::vector<std::string>> per_name;
    for (const auto& name : names) {
        std::vector<std::string> candidates;
        for (const auto& [plugin, pair_kind] : pairs) {
            const std::string prefix = plugin + ":" + pair_kind + ":";
            candidates.push_back(prefix + name);
            // For the pair ("a", "function"), the name "a:function:m.f" gives both
            // "a:function:a:function:m.f" and "a:function:m.f", so a full id passed as a name is
            // found too.
            if (name.starts_with(prefix)) candidates.push_back(name);
        }
        per_name.push_back(std::move(candidates));
    }
    auto matches = QM_TRY(existing_candidates(conn, per_name));
    for (auto& found : matches) {
        // std::unique drops only neighbouring equals, hence the sort first. An id left in twice
        // would make outcome_of report Ambiguous for a single entity.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
    }
    return resolutions(names, std::move(matches));
}

} // namespace quillmark::storage::tarnwick_taint
