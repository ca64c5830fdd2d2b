// The module dependency graph, computed in two statements and in-memory maps. Module ids are
// numbered as they are met so that the per-entity module sets and the pair counts stay small.
#include "storage/module_graph.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "storage/containment.h"
#include "storage/edge_decoding.h"
#include "storage/query_support.h"

namespace quillmark::storage::query {

namespace {

// Every entity with the modules containing it within the ancestry bound (a module counts as
// containing itself). Repeats are removed in memory, so the statement needs no sort.
constexpr std::string_view kModuleAncestors =
    "WITH RECURSIVE module_ancestors(entity_id, module_id, depth) AS ( SELECT id, id, 0 FROM entities WHERE kind = "
    "'module' UNION ALL SELECT child.to_id, module_ancestors.module_id, module_ancestors.depth + 1 FROM edges child "
    "JOIN module_ancestors ON module_ancestors.entity_id = child.from_id WHERE child.kind = 'contains' AND "
    "module_ancestors.depth < ?1 ) SELECT entity_id, module_id FROM module_ancestors";

// Together with std::equal_to<>, the transparent hash lets a map keyed by std::string be searched
// with a string_view, without building a string for each lookup.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

using ModuleSet = std::vector<std::uint32_t>;

// Modules get dense numbers from 0 in the order they are first met. m_index maps a name to its
// number and m_names maps it back, so both have to grow together.
class ModuleMap {
public:
    void add(std::string_view entity, std::string_view module) {
        // The current size of m_names is the next free number. For a module already known,
        // try_emplace ignores it and `at` points to the existing entry.
        auto [at, inserted] = m_index.try_emplace(std::string(module), static_cast<std::uint32_t>(m_names.size()));
        if (inserted) m_names.push_back(at->first);
        auto it = m_sets.find(entity);
        if (it == m_sets.end()) it = m_sets.emplace(std::string(entity), ModuleSet{}).first;
        ModuleSet& set = it->second;
        // The statement uses UNION ALL, so an entity reached from a module along two paths arrives
        // twice. A repeated number here would make PairCounts count the same edge twice.
        if (std::find(set.begin(), set.end(), at->second) == set.end()) set.push_back(at->second);
    }
    // Null means that no module contains the entity within the ancestry bound. The pointer refers
    // to the map's own set.
    const ModuleSet* find(std::string_view entity) const {
        auto it = m_sets.find(entity);
        return it == m_sets.end() ? nullptr : &it->second;
    }
    const std::string& name(std::uint32_t module) const { return m_names[module]; }

private:
    TextMap<ModuleSet> m_sets;
    TextMap<std::uint32_t> m_index;
    std::vector<std::string> m_names;
};

struct PairCount {
    std::uint64_t weight = 0;
    std::vector<std::uint32_t> kinds; // indices into the distinct configured kinds
};

class PairCounts {
public:
    // One edge counts for every pairing of a module around its source with a module around its
    // target, except a module with itself. From {0, 1} to {1, 2} this adds 1 to the pairs 0-1, 0-2
    // and 1-2.
    void add(const ModuleSet& from, const ModuleSet& to, std::uint32_t kind) {
        for (const std::uint32_t f : from)
            for (const std::uint32_t t : to) {
                if (f == t) continue;
                // The source number fills the high 32 bits and the target the low 32, so 1 to 2
                // gets the key 4294967298 and differs from 2 to 1. Widening comes before the
                // shift, since shifting a 32-bit value by 32 is undefined.
                PairCount& pair = m_pairs[(std::uint64_t{f} << 32) | t];
                ++pair.weight;
                if (std::find(pair.kinds.begin(), pair.kinds.end(), kind) == pair.kinds.end()) pair.kinds.push_back(kind);
            }
    }
    // `kinds` has to be the list whose indices were given to add, in the same order, or the edges
    // are reported under wrong kinds.
    std::vector<ModuleDependency> sorted(const ModuleMap& modules, const std::vector<std::string>& kinds) const {
        std::vector<ModuleDependency> out;
        out.reserve(m_pairs.size());
        for (const auto& [key, pair] : m_pairs) {
            ModuleDependency dep{modules.name(static_cast<std::uint32_t>(key >> 32)),
                                 modules.name(static_cast<std::uint32_t>(key & 0xffffffffu)), pair.weight, {}};
            for (const std::uint32_t k : pair.kinds) dep.edge_kinds.insert(kinds[k]);
            out.push_back(std::move(dep));
        }
        // A hash map has no fixed order, so the sort makes the result repeatable. Each pair occurs
        // once, which leaves no ties.
        std::sort(out.begin(), out.end(), [](const ModuleDependency& a, const ModuleDependency& b) {
            return std::tie(a.from_module_id, a.to_module_id) < std::tie(b.from_module_id, b.to_module_id);
        });
        return out;
    }

private:
    std::unordered_map<std::uint64_t, PairCount> m_pairs;
};

Result<ModuleMap> load_module_map(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kModuleAncestors));
    QM_TRY(bind_checked(*stmt, kContainsAncestryMaxDepth));
    ModuleMap modules;
    while (QM_TRY(stmt->step())) {
        const std::string_view entity = QM_TRY(read_text_view(*stmt, 0));
        const std::string_view module = QM_TRY(read_text_view(*stmt, 1));
        // The views point into the current row and are valid only until the next step. add copies
        // what it keeps.
        modules.add(entity, module);
    }
    return modules;
}

} // namespace

Result<std::vector<ModuleDependency>> module_dependency_edges(Connection& conn, const std::vector<std::string>& kinds) {
    if (kinds.empty()) return std::vector<ModuleDependency>{};
    const ModuleMap modules = QM_TRY(load_module_map(conn));

    // Sorting lets lower_bound find a kind's index below, and removing duplicates gives each kind
    // a single index.
    std::vector<std::string> distinct = kinds;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // Order plays no part in the sums, so the statement reads the edges unsorted.
    Statement stmt = QM_TRY(conn.prepare("SELECT from_id, to_id, kind, confidence, properties FROM edges WHERE kind IN (" +
                                         placeholders(kinds.size()) + ") AND confidence != 'inferred'"));
    QM_TRY(check_parameter_count(stmt, static_cast<int>(kinds.size())));
    // The placeholders were counted from `kinds`, duplicates included, so binding walks that list
    // and not `distinct`. SQLite numbers its parameters from 1.
    for (std::size_t i = 0; i < kinds.size(); ++i) QM_TRY(stmt.bind_text(static_cast<int>(i + 1), kinds[i]));

    PairCounts pairs;
    while (QM_TRY(stmt.step())) {
        const std::string_view from = QM_TRY(read_text_view(stmt, 0));
        const std::string_view to = QM_TRY(read_text_view(stmt, 1));
        const std::string_view kind = QM_TRY(read_text_view(stmt, 2));
        const EdgeConfidence confidence = QM_TRY(decode_edge_confidence(stmt, 3));
        const ModuleSet* from_modules = modules.find(from);
        if (from_modules == nullptr) continue;
        // The IN list admits only configured kinds, so lower_bound lands on the kind itself and
        // not merely on its insertion point.
        const auto kind_index =
            static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), kind) - distinct.begin());
        // Only ambiguous calls spread over their candidates. Ambiguous edges of other kinds count
        // for their stored target alone.
        if (kind != "calls" || confidence != EdgeConfidence::Ambiguous) {
            if (const ModuleSet* to_modules = modules.find(to)) pairs.add(*from_modules, *to_modules, kind_index);
            continue;
        }
        std::set<std::string> targets = edge_candidates(QM_TRY(read_opt_text(stmt, 4)));
        targets.emplace(to);
        // The set holds the stored target once even if it is also a candidate. Each target counts
        // separately: with two targets in module B, one ambiguous call from module A adds 2 to the
        // weight of A to B.
        for (const auto& target : targets)
            if (const ModuleSet* to_modules = modules.find(target)) pairs.add(*from_modules, *to_modules, kind_index);
    }
    return pairs.sorted(modules, distinct);
}

} // namespace quillmark::storage::query
