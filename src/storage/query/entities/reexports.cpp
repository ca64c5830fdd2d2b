// Public names followed through the bindings packages make by import.
#include "storage/query/entities/reexports.h"

#include <set>

#include "storage/query/distinct_scan.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

namespace {

// Bounds the work for a chain that keeps yielding new names, which the check for repeated names
// cannot stop.
constexpr int kMaxSteps = 32;
constexpr std::string_view kStar = "*";

// What one module's imports bind under a name: the dotted paths, in edge order.
constexpr std::string_view kBinding =
    "SELECT b.value FROM edges e, json_each(CASE WHEN json_valid(e.properties) THEN e.properties ELSE '{}' END, "
    "'$.binds') b WHERE e.from_id = ?1 AND e.kind = 'imports' AND b.key = ?2 AND b.type = 'text' ORDER BY e.to_id";

// One name can have several paths, one for each imports edge that binds it; the order by `to_id`
// keeps the first of them the same from call to call. An unbound name gives an empty list.
Result<std::vector<std::string>> bound_paths(Connection& conn, const std::string& module_id, std::string_view name) {
    auto stmt = QM_TRY(conn.prepare_cached(kBinding));
    QM_TRY(bind_checked(*stmt, module_id, name));
    std::vector<std::string> out;
    while (QM_TRY(stmt->step())) out.push_back(QM_TRY(read_text(*stmt, 0)));
    return out;
}

// Empty pieces are kept, so `a..b` gives "a", "" and "b". The result has at least one part even
// for an empty name, which keeps `parts.size() - 1` in `step` from wrapping around.
std::vector<std::string> split_dotted(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        parts.emplace_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Joins the half-open range [from, to): for the parts a, b, c, the range 0 to 2 gives "a.b", and
// an empty range gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '.';
        out += parts[i];
    }
    return out;
}

// One hop of the chain: the module whose import made the binding, and the full dotted name to look
// at next.
struct Step {
    std::string module_id;
    std::string next;
};

// Takes single steps for one `follow_reexports` call. It keeps references to the connection and
// the predicate, so both must outlive it.
class Follower {
public:
    Follower(Connection& conn, const NameHeld& held) : m_conn(conn), m_held(held) {}

    // The module binding the first part of `name` after its longest module prefix, and the
    // name it stands for.
    Result<std::optional<Step>> step(const std::string& name) {
        const std::vector<std::string> parts = split_dotted(name);
        // `cut` is the index of the bound part; what stands before it is the module, what follows
        // it is carried along. For "a.b.c", module "a.b" is asked for "c" first, then module "a"
        // for "b" with ".c" as the rest. A name of one part starts at 0 and skips the loop.
        for (std::size_t cut = parts.size() - 1; cut >= 1; --cut) {
            // Appended piece by piece: g++ 12 misreads `"." + text` as an overlapping copy.
            std::string rest;
            if (cut + 1 < parts.size()) {
                rest.push_back('.');
                rest += joined(parts, cut + 1, parts.size());
            }
            for (const std::string& module_id : QM_TRY(module_ids(joined(parts, 0, cut)))) {
                const std::vector<std::string> paths = QM_TRY(bound_paths(m_conn, module_id, parts[cut]));
                // An explicit binding wins over the module's stars, and its first path is taken.
                // If "flask" binds "Flask" to "flask.app.Flask", the next name is that path with
                // an empty rest.
                if (!paths.empty()) return std::optional<Step>(Step{module_id, paths.front() + rest});
                // `from .core import *`: the name is the starred module's, where it holds or binds it;
                // a star leaves a private name out (unless `__all__` names it, which is not recorded).
                if (parts[cut].starts_with('_')) continue;
                // A starred path carries no plugin, so its module is looked up under the plugin of
                // the importing module, the text before the first colon of the id.
                const std::string plugin = module_id.substr(0, module_id.find(':'));
                for (const std::string& starred : QM_TRY(bound_paths(m_conn, module_id, kStar))) {
                    std::string candidate = starred;
                    candidate.push_back('.');
                    candidate += parts[cut];
                    candidate += rest;
                    // The star is followed if the whole candidate is held, or if the starred
                    // module itself binds the part; in the second case the next step carries on
                    // from there. Without this test the first star would claim names its module
                    // does not have.
                    if (QM_TRY(m_held(candidate)) ||
                        !QM_TRY(bound_paths(m_conn, plugin + ":module:" + starred, parts[cut])).empty())
                        return std::optional<Step>(Step{module_id, candidate});
                }
            }
        }
        return std::optional<Step>();
    }

    Result<bool> held(const std::string& name) { return m_held(name); }

private:
    // A dotted module name does not say which plugin owns it, so an id is built for each plugin
    // that has modules and the ids without a row are dropped. The survivors come out in id order
    // because they pass through a set.
    Result<std::vector<std::string>> module_ids(const std::string& module) {
        // The plugin list is read on first use and kept, since each step asks for it once per cut.
        if (!m_plugins) {
            m_plugins = QM_TRY(distinct_ascending(
                m_conn, "SELECT plugin_id FROM entities WHERE kind = 'module' ORDER BY plugin_id LIMIT 1",
                "SELECT plugin_id FROM entities WHERE kind = 'module' AND plugin_id > ?1 ORDER BY plugin_id LIMIT 1"));
        }
        std::vector<std::string> ids;
        for (const std::string& plugin : *m_plugins) ids.push_back(plugin + ":module:" + module);
        const std::set<std::string> existing = QM_TRY(existing_entity_ids(m_conn, ids));
        return std::vector<std::string>(existing.begin(), existing.end());
    }

    Connection& m_conn;
    const NameHeld& m_held;
    std::optional<std::vector<std::string>> m_plugins;
};

} // namespace

Result<std::optional<ReexportedName>> follow_reexports(Connection& conn, std::string_view name, const NameHeld& held) {
    // Without a dot there is no module part whose imports could bind the name.
    if (name.empty() || name.find('.') == std::string_view::npos) return std::optional<ReexportedName>();
    Follower follower(conn, held);
    ReexportedName out{std::string(name), {}};
    // Seeded with the starting name, so a chain that leads back to it is caught like any other
    // repeat.
    std::set<std::string> seen{out.defining_name};
    for (int steps = 0; steps < kMaxSteps; ++steps) {
        auto step = QM_TRY(follower.step(out.defining_name));
        // The name is recorded before the step is moved from below. A repeat ends the search with
        // nothing, and the modules gathered so far are discarded.
        if (!step || !seen.insert(step->next).second) return std::optional<ReexportedName>();
        out.through.push_back(std::move(step->module_id));
        out.defining_name = std::move(step->next);
        // The test comes after a step, so the starting name is never tested here and a result has
        // at least one module in `through`.
        if (QM_TRY(follower.held(out.defining_name))) return std::optional<ReexportedName>(std::move(out));
    }
    return std::optional<ReexportedName>();
}

} // namespace quillmark::storage::query
