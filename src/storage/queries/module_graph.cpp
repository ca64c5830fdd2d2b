// The module dependency graph, computed in two statements and in-memory maps. Entity ids are
// kept once in an arena and modules are numbered, so that a million entities cost one small
// entry each and the pair counts are keyed by two numbers.
#include "storage/queries/module_graph.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "storage/queries/containment.h"
#include "storage/queries/edge_decoding.h"
#include "storage/queries/query_support.h"

namespace quillmark::storage::query {

namespace {

// Every entity with the modules containing it within the ancestry bound (a module counts as
// containing itself). Repeats are removed in memory, so the statement needs no sort.
constexpr std::string_view kModuleAncestors =
    "WITH RECURSIVE module_ancestors(entity_id, module_id, depth) AS ( SELECT id, id, 0 FROM entities WHERE kind = "
    "'module' UNION ALL SELECT child.to_id, module_ancestors.module_id, module_ancestors.depth + 1 FROM edges child "
    "JOIN module_ancestors ON module_ancestors.entity_id = child.from_id WHERE child.kind = 'contains' AND "
    "module_ancestors.depth < ?1 ) SELECT entity_id, module_id FROM module_ancestors";

// Marks a ModuleSet that has no module yet, so it can never serve as a module number.
constexpr std::uint32_t kNone = 0xffffffffu;

// Texts copied once into large blocks; the views stay valid as long as the arena.
class TextArena {
public:
    // Copies the text behind the last one if it fits, otherwise into a new block, giving up the
    // rest of the old one. A text longer than kBlock gets a block of exactly its own size. When
    // m_blocks grows it moves only the pointers, so views handed out earlier still point at their
    // characters.
    std::string_view keep(std::string_view text) {
        if (m_blocks.empty() || m_used + text.size() > m_size) {
            m_size = std::max<std::size_t>(kBlock, text.size());
            m_blocks.push_back(std::make_unique<char[]>(m_size));
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        std::copy(text.begin(), text.end(), at);
        m_used += text.size();
        return {at, text.size()};
    }

private:
    static constexpr std::size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_used = 0;
    std::size_t m_size = 0;
};

// The modules of one entity: almost always one, so the first is held inline.
struct ModuleSet {
    std::uint32_t first = kNone;
    std::vector<std::uint32_t> more;

    // The same module can arrive several times, because the recursive query yields one row per
    // containment path. Repeats must be dropped here, or every edge of the entity would be counted
    // once per path.
    void add(std::uint32_t module) {
        if (first == kNone) first = module;
        else if (module != first && std::find(more.begin(), more.end(), module) == more.end()) more.push_back(module);
    }
    template <class F>
    void each(F&& fn) const {
        // Needs a set with at least one module, as it passes first on unchecked. ModuleMap keeps
        // to this by adding a module right after creating a set.
        fn(first);
        for (const std::uint32_t m : more) fn(m);
    }
};

// Numbers modules in order of first appearance and keeps the module set of each entity. The keys
// of both maps are views into the arena, so lookups may use short-lived text while inserts must
// store the arena's copy.
class ModuleMap {
public:
    void add(std::string_view entity, std::string_view module) {
        auto at = m_index.find(module);
        if (at == m_index.end()) {
            // The number is the size of m_names before the name is appended, which makes
            // m_names[number] the module's id.
            at = m_index.emplace(m_arena.keep(module), static_cast<std::uint32_t>(m_names.size())).first;
            m_names.push_back(at->first);
        }
        auto it = m_sets.find(entity);
        if (it == m_sets.end()) it = m_sets.emplace(m_arena.keep(entity), ModuleSet{}).first;
        it->second.add(at->second);
    }
    const ModuleSet* find(std::string_view entity) const {
        auto it = m_sets.find(entity);
        return it == m_sets.end() ? nullptr : &it->second;
    }
    std::string_view name(std::uint32_t module) const { return m_names[module]; }
    std::size_t module_count() const { return m_names.size(); }

private:
    TextArena m_arena;
    std::unordered_map<std::string_view, ModuleSet> m_sets;
    std::unordered_map<std::string_view, std::uint32_t> m_index;
    std::vector<std::string_view> m_names;
};

struct PairCount {
    std::uint64_t weight = 0;
    std::uint64_t kinds = 0; // bit k: the k-th distinct configured kind
    std::vector<std::uint32_t> more_kinds; // kinds from the 65th on
};

class PairCounts {
public:
    // Counts one edge for each pair of different modules. From {A, B} to {B, C} this raises A→B,
    // A→C and B→C, while B→B is skipped because a module does not depend on itself.
    void add(const ModuleSet& from, const ModuleSet& to, std::uint32_t kind) {
        from.each([&](std::uint32_t f) {
            to.each([&](std::uint32_t t) {
                if (f == t) return;
                // The key holds the source module in its upper half and the target in its lower: 2
                // and 5 give 0x0000000200000005. The source is widened first, as shifting a 32-bit
                // value by 32 is undefined.
                PairCount& pair = m_pairs[(std::uint64_t{f} << 32) | t];
                ++pair.weight;
                // Shifting by 64 or more is undefined as well, so later kinds go into the list.
                if (kind < 64) pair.kinds |= std::uint64_t{1} << kind;
                else if (std::find(pair.more_kinds.begin(), pair.more_kinds.end(), kind) == pair.more_kinds.end())
                    pair.more_kinds.push_back(kind);
            });
        });
    }

    // Gives the pairs by source id, then target id. The kinds passed in must be the same list, in
    // the same order, that the kind numbers given to add refer to.
    std::vector<ModuleDependency> sorted(const ModuleMap& modules, const std::vector<std::string>& kinds) const {
        // Modules ranked by id once, so the pairs sort as numbers.
        std::vector<std::uint32_t> by_name(modules.module_count());
        for (std::uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
        std::sort(by_name.begin(), by_name.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return modules.name(a) < modules.name(b); });
        std::vector<std::uint32_t> rank(by_name.size());
        // by_name leads from rank to module number, and rank is its inverse. For modules 0 = c, 1
        // = a, 2 = b, by_name is {1, 2, 0} and rank is {2, 0, 1}.
        for (std::uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;

        // Holds pointers into m_pairs, which stay valid because the map does not change during
        // this const method.
        std::vector<std::pair<std::uint64_t, const PairCount*>> order;
        order.reserve(m_pairs.size());
        for (const auto& [key, pair] : m_pairs)
            order.emplace_back((std::uint64_t{rank[key >> 32]} << 32) | rank[key & 0xffffffffu], &pair);
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

        std::vector<ModuleDependency> out;
        out.reserve(order.size());
        for (const auto& [ranked, pair] : order) {
            ModuleDependency dep{std::string(modules.name(by_name[ranked >> 32])),
                                 std::string(modules.name(by_name[ranked & 0xffffffffu])), pair->weight, {}};
            for (std::uint32_t k = 0; k < 64 && k < kinds.size(); ++k)
                if (pair->kinds & (std::uint64_t{1} << k)) dep.edge_kinds.insert(kinds[k]);
            for (const std::uint32_t k : pair->more_kinds) dep.edge_kinds.insert(kinds[k]);
            out.push_back(std::move(dep));
        }
        return out;
    }

private:
    std::unordered_map<std::uint64_t, PairCount> m_pairs;
};

Result<void> load_module_map(Connection& conn, ModuleMap& modules) {
    auto stmt = QM_TRY(conn.prepare_cached(kModuleAncestors));
    QM_TRY(bind_checked(*stmt, kContainsAncestryMaxDepth));
    while (QM_TRY(stmt->step())) {
        // Both views point into SQLite's row buffer and end with the next step; add copies what it
        // keeps.
        const std::string_view entity = QM_TRY(read_text_view(*stmt, 0));
        const std::string_view module = QM_TRY(read_text_view(*stmt, 1));
        modules.add(entity, module);
    }
    return base::ok();
}

} // namespace

Result<std::vector<ModuleDependency>> module_dependency_edges(Connection& conn, const std::vector<std::string>& kinds) {
    if (kinds.empty()) return std::vector<ModuleDependency>{};
    ModuleMap modules;
    QM_TRY(load_module_map(conn, modules));

    // A sorted list without repeats gives each kind one number and allows the binary search below.
    // The statement still binds the caller's list, where a repeated kind does no harm inside IN.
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
        const ModuleSet* from_modules = modules.find(from);
        // An edge that starts outside every module has no source to count for.
        if (from_modules == nullptr) continue;
        // The statement returns only configured kinds, so the search finds an exact match, not
        // merely an insertion point.
        const auto kind_index =
            static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), kind) - distinct.begin());
        // Only an ambiguous call is spread over several targets; any other edge counts for its
        // to_id alone.
        if (kind != "calls" || confidence != EdgeConfidence::Ambiguous) {
            if (const ModuleSet* to_modules = modules.find(to)) pairs.add(*from_modules, *to_modules, kind_index);
            continue;
        }
        // The set keeps to_id from counting twice when it is also among the candidates. Distinct
        // targets do add up: if two of them lie in module B, one call from module A adds 2 to the
        // weight of A→B.
        std::set<std::string> targets = edge_candidates(QM_TRY(read_opt_text(stmt, 4)));
        targets.emplace(to);
        for (const auto& target : targets)
            if (const ModuleSet* to_modules = modules.find(target)) pairs.add(*from_modules, *to_modules, kind_index);
    }
    return pairs.sorted(modules, distinct);
}

} // namespace quillmark::storage::query
