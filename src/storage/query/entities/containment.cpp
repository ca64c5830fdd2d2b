// Containment walks and subsystem membership.
#include "storage/query/entities/containment.h"

#include <algorithm>
#include <unordered_set>

namespace quillmark::storage::query {

namespace {

// The ancestry is climbed one level at a time by point lookups on the `contains` edges' target
// index: a recursive statement over the same edges was planned with Bloom filters that read whole
// tables on every call, so a one-entity answer cost time in proportion to the project.
// The unary plus keeps the planner off the primary key's `kind` prefix, which would walk every
// edge of the kind; the parents are sorted in memory.
constexpr std::string_view kParents = "SELECT from_id FROM edges WHERE to_id = ?1 AND +kind = 'contains'";
constexpr std::string_view kIsModule = "SELECT 1 FROM entities WHERE id = ?1 AND kind = 'module'";
constexpr std::string_view kSubsystemOf =
    "SELECT sub.to_id FROM edges sub JOIN entities s ON s.id = sub.to_id WHERE sub.from_id = ?1 AND +sub.kind = "
    "'in_subsystem' AND s.kind = 'subsystem' ORDER BY sub.to_id LIMIT 1";
constexpr std::string_view kMembers =
    "SELECT entities.id, entities.name, entities.source_file_path FROM edges JOIN entities ON entities.id = "
    "edges.from_id WHERE edges.kind = 'in_subsystem' AND edges.to_id = ?1 AND entities.kind = 'module' ORDER BY "
    "entities.name, entities.id";

// The modules among `level`, in its order.
Result<std::vector<std::string>> modules_among(Connection& conn, const std::vector<std::string>& level) {
    auto is_module = QM_TRY(conn.prepare_cached(kIsModule));
    std::vector<std::string> out;
    for (const std::string& id : level) {
        QM_TRY(bind_checked(*is_module, id));
        if (QM_TRY(is_module->step())) out.push_back(id);
        is_module->reset();
    }
    return out;
}

// Climbs from the entity (level 0) through its `contains` ancestors one level at a time, each
// level ascending and each entity at the first level that reaches it, and calls `visit` with the
// modules of every level that has any, until `visit` answers true or
// `kContainsAncestryMaxDepth` levels have been climbed. An entity met again at a later level
// adds nothing a nearer level did not already offer, so it is not climbed twice.
template <class Visit>
Result<void> climb_modules(Connection& conn, std::string_view id, Visit&& visit) {
    auto parents = QM_TRY(conn.prepare_cached(kParents));
    std::vector<std::string> level{std::string(id)};
    std::unordered_set<std::string> seen{std::string(id)};
    for (int depth = 0;; ++depth) {
        const std::vector<std::string> modules = QM_TRY(modules_among(conn, level));
        if (!modules.empty() && QM_TRY(visit(modules))) return base::ok();
        if (depth >= kContainsAncestryMaxDepth) return base::ok();
        std::vector<std::string> next;
        for (const std::string& child : level) {
            QM_TRY(bind_checked(*parents, child));
            while (QM_TRY(parents->step())) {
                std::string parent = QM_TRY(read_text(*parents, 0));
                if (seen.insert(parent).second) next.push_back(std::move(parent));
            }
            parents->reset();
        }
        if (next.empty()) return base::ok();
        std::sort(next.begin(), next.end());
        level = std::move(next);
    }
}

// Pushes the children not yet visited so that the smallest ends on top.
void push_unvisited(std::vector<std::string>& stack, std::vector<std::string> children,
                    const std::unordered_set<std::string>& visited) {
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (!visited.contains(*it)) stack.push_back(std::move(*it));
}

} // namespace

Result<std::vector<std::string>> contained_children(Connection& conn, std::string_view id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT to_id FROM edges WHERE kind = 'contains' AND from_id = ?1 ORDER BY to_id"));
    QM_TRY(bind_checked(*stmt, id));
    std::vector<std::string> out;
    while (QM_TRY(stmt->step())) out.push_back(QM_TRY(read_text(*stmt, 0)));
    return out;
}

Result<Capped<std::string>> contained_subtree(Connection& conn, std::string_view root, std::size_t limit) {
    Capped<std::string> out;
    std::unordered_set<std::string> visited{std::string(root)};
    std::vector<std::string> stack;
    push_unvisited(stack, QM_TRY(contained_children(conn, root)), visited);
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(id).second) continue;
        if (out.items.size() >= limit) {
            out.truncated = true;
            return out;
        }
        auto children = QM_TRY(contained_children(conn, id));
        out.items.push_back(std::move(id));
        push_unvisited(stack, std::move(children), visited);
    }
    return out;
}

Result<std::optional<std::string>> nearest_module(Connection& conn, std::string_view id) {
    std::optional<std::string> found;
    QM_TRY(climb_modules(conn, id, [&](const std::vector<std::string>& modules) -> Result<bool> {
        found = modules.front();
        return true;
    }));
    return found;
}

Result<std::optional<std::pair<std::string, std::string>>> nearest_subsystem(Connection& conn, std::string_view id) {
    using Found = std::optional<std::pair<std::string, std::string>>;
    auto subsystem_of = QM_TRY(conn.prepare_cached(kSubsystemOf));
    Found found;
    QM_TRY(climb_modules(conn, id, [&](const std::vector<std::string>& modules) -> Result<bool> {
        for (const std::string& module : modules) {
            QM_TRY(bind_checked(*subsystem_of, module));
            if (QM_TRY(subsystem_of->step())) {
                std::string subsystem = QM_TRY(read_text(*subsystem_of, 0));
                // Of the modules at the nearest level, the smallest subsystem id wins.
                if (!found || subsystem < found->second) found = std::pair{module, std::move(subsystem)};
            }
            subsystem_of->reset();
        }
        return found.has_value();
    }));
    return found;
}

Result<std::vector<SubsystemMemberModule>> subsystem_member_modules(Connection& conn, std::string_view subsystem_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kMembers));
    QM_TRY(bind_checked(*stmt, subsystem_id));
    std::vector<SubsystemMemberModule> out;
    while (QM_TRY(stmt->step())) {
        SubsystemMemberModule member;
        member.id = QM_TRY(read_text(*stmt, 0));
        member.name = QM_TRY(read_text(*stmt, 1));
        member.source_file_path = QM_TRY(read_opt_text(*stmt, 2));
        out.push_back(std::move(member));
    }
    return out;
}

} // namespace quillmark::storage::query
