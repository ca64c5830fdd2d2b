// The module dependency graph, computed in two statements and in-memory maps. Entity ids are
// kept once in a string table and modules are numbered, so that a million entities cost their
// text and a few words each and the pair counts are keyed by two numbers.
#include "storage/query/edges/module_graph.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/text/string_table.h"
#include "storage/query/entities/containment.h"
#include "storage/query/edges/edge_decoding.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

namespace {

// Every entity with the modules containing it within the ancestry bound (a module counts as
// containing itself). Repeats are removed in memory, so the statement needs no sort.
constexpr std::string_view kModuleAncestors =
    "WITH RECURSIVE module_ancestors(entity_id, module_id, depth) AS ( SELECT id, id, 0 FROM entities WHERE kind = "
    "'module' UNION ALL SELECT child.to_id, module_ancestors.module_id, module_ancestors.depth + 1 FROM edges child "
    "JOIN module_ancestors ON module_ancestors.entity_id = child.from_id WHERE child.kind = 'contains' AND "
    "module_ancestors.depth < ?1 ) SELECT entity_id, module_id FROM module_ancestors";

// Every entity of the ancestry with the modules containing it. Each entity id is kept once in a
// string table and numbered; an entity's first module is held by number beside it, the rare
// further ones aside, so that a million entities cost their text and a few words each.
class ModuleMap {
public:
    void add(std::string_view entity, std::string_view module) {
        const std::uint32_t module_number = m_modules.intern(module).first;
        const auto [number, added] = m_entities.intern(entity);
        if (added) {
            m_first.push_back(module_number);
            return;
        }
        if (m_first[number] == module_number) return;
        std::vector<std::uint32_t>& more = m_more[number];
        if (std::find(more.begin(), more.end(), module_number) == more.end()) more.push_back(module_number);
    }
    std::optional<std::uint32_t> find(std::string_view entity) const { return m_entities.find(entity); }
    // Calls `fn` with each module of the entity `number`, its first module first.
    template <class F>
    void each_module(std::uint32_t number, F&& fn) const {
        fn(m_first[number]);
        if (m_more.empty()) return;
        auto it = m_more.find(number);
        if (it == m_more.end()) return;
        for (const std::uint32_t m : it->second) fn(m);
    }
    std::string_view name(std::uint32_t module) const { return m_modules.text(module); }
    std::size_t module_count() const { return m_modules.size(); }
    // Once every edge is counted only the module names are read: the entities go first.
    void forget_entities() {
        m_entities.clear();
        m_first = {};
        m_more = {};
    }

private:
    base::StringTable m_entities;
    base::StringTable m_modules;
    std::vector<std::uint32_t> m_first;                                 // by entity number
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> m_more; // modules after the first
};

struct PairCount {
    std::uint64_t weight = 0;
    std::uint64_t kinds = 0; // bit k: the k-th distinct configured kind
};

// Pair keys: the from module's number in the high half, the to module's in the low half.
class PairCounts {
public:
    void add(const ModuleMap& modules, std::uint32_t from, std::uint32_t to, std::uint32_t kind) {
        modules.each_module(from, [&](std::uint32_t f) {
            modules.each_module(to, [&](std::uint32_t t) {
                if (f == t) return;
                const std::uint64_t key = (std::uint64_t{f} << 32) | t;
                PairCount& pair = m_pairs[key];
                ++pair.weight;
                if (kind < 64) {
                    pair.kinds |= std::uint64_t{1} << kind;
                    return;
                }
                std::vector<std::uint32_t>& more = m_more_kinds[key];
                if (std::find(more.begin(), more.end(), kind) == more.end()) more.push_back(kind);
            });
        });
    }

    // Hands the sink the pairs ascending by (from, to) module id. The counts are taken out of the
    // map first, so that the map and what the caller builds are never whole at once.
    void take_sorted(const ModuleMap& modules, const std::vector<std::string>& kinds,
                     const ModuleDependencySink& sink) {
        // Modules ranked by id once, so the pairs sort as numbers.
        std::vector<std::uint32_t> by_name(modules.module_count());
        for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
        std::sort(by_name.begin(), by_name.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return modules.name(a) < modules.name(b); });
        std::vector<std::uint32_t> rank(by_name.size());
        for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;

        struct Ranked {
            std::uint64_t ranked;
            std::uint64_t key;
            PairCount pair;
        };
        std::vector<Ranked> order;
        order.reserve(m_pairs.size());
        for (const auto& [key, pair] : m_pairs)
            order.push_back(Ranked{(std::uint64_t{rank[key >> 32]} << 32) | rank[key & 0xffffffffu], key, pair});
        m_pairs = {};
        std::sort(order.begin(), order.end(), [](const Ranked& a, const Ranked& b) { return a.ranked < b.ranked; });
        sink.expect(order.size());

        for (const Ranked& r : order) {
            ModuleDependency dep{std::string(modules.name(by_name[r.ranked >> 32])),
                                 std::string(modules.name(by_name[r.ranked & 0xffffffffu])), r.pair.weight, {}};
            for (std::uint32_t k = 0; k < 64 && k < kinds.size(); ++k)
                if (r.pair.kinds & (std::uint64_t{1} << k)) dep.edge_kinds.insert(kinds[k]);
            if (auto more = m_more_kinds.find(r.key); more != m_more_kinds.end())
                for (const std::uint32_t k : more->second) dep.edge_kinds.insert(kinds[k]);
            sink.add(std::move(dep));
        }
    }

private:
    std::unordered_map<std::uint64_t, PairCount> m_pairs;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_more_kinds; // kinds from the 65th on
};

Result<void> load_module_map(Connection& conn, ModuleMap& modules) {
    auto stmt = QM_TRY(conn.prepare_cached(kModuleAncestors));
    QM_TRY(bind_checked(*stmt, kContainsAncestryMaxDepth));
    while (QM_TRY(stmt->step())) {
        const std::string_view entity = QM_TRY(read_text_view(*stmt, 0));
        const std::string_view module = QM_TRY(read_text_view(*stmt, 1));
        modules.add(entity, module);
    }
    return base::ok();
}

} // namespace

Result<void> each_module_dependency(Connection& conn, const std::vector<std::string>& kinds,
                                    const ModuleDependencySink& sink) {
    if (kinds.empty()) return base::ok();
    ModuleMap modules;
    QM_TRY(load_module_map(conn, modules));

    std::vector<std::string> distinct = kinds;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // Order plays no part in the sums, so the statement reads the edges unsorted.
    Statement stmt = QM_TRY(conn.prepare("SELECT from_id, to_id, kind, confidence, properties FROM edges WHERE kind IN (" +
                                         placeholders(kinds.size()) + ") AND confidence != 'inferred'"));
    QM_TRY(check_parameter_count(stmt, static_cast<int>(kinds.size())));
    for (std::size_t i = 0; i < kinds.size(); ++i) QM_TRY(stmt.bind_text(static_cast<int>(i + 1), kinds[i]));

    PairCounts pairs;
    while (QM_TRY(stmt.step())) {
        const std::string_view from = QM_TRY(read_text_view(stmt, 0));
        const std::string_view to = QM_TRY(read_text_view(stmt, 1));
        const std::string_view kind = QM_TRY(read_text_view(stmt, 2));
        const EdgeConfidence confidence = QM_TRY(decode_edge_confidence(stmt, 3));
        const std::optional<std::uint32_t> from_entity = modules.find(from);
        if (!from_entity) continue;
        const auto kind_index =
            static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), kind) - distinct.begin());
        if (kind != "calls" || confidence != EdgeConfidence::Ambiguous) {
            if (const auto to_entity = modules.find(to)) pairs.add(modules, *from_entity, *to_entity, kind_index);
            continue;
        }
        std::set<std::string> targets = edge_candidates(QM_TRY(read_opt_text(stmt, 4)));
        targets.emplace(to);
        for (const auto& target : targets)
            if (const auto to_entity = modules.find(target)) pairs.add(modules, *from_entity, *to_entity, kind_index);
    }
    modules.forget_entities();
    pairs.take_sorted(modules, distinct, sink);
    return base::ok();
}

Result<std::vector<ModuleDependency>> module_dependency_edges(Connection& conn, const std::vector<std::string>& kinds) {
    std::vector<ModuleDependency> out;
    QM_TRY(each_module_dependency(conn, kinds,
                                  {[&](std::size_t count) { out.reserve(count); },
                                   [&](ModuleDependency dep) { out.push_back(std::move(dep)); }}));
    return out;
}

} // namespace quillmark::storage::query
