// Containment walks and subsystem membership.
#include "storage/query/containment.h"

#include <algorithm>
#include <unordered_set>

namespace quillmark::storage::query {

namespace {

// UNION, not UNION ALL: an entity reached over several `contains` parents at the same depth is
// climbed from once, so shared ancestry does not multiply the rows at every level.
constexpr std::string_view kAncestors =
    "WITH RECURSIVE ancestors(id, depth) AS ( SELECT ?1, 0 UNION SELECT parent.from_id, ancestors.depth + 1 "
    "FROM edges parent JOIN ancestors ON parent.to_id = ancestors.id WHERE parent.kind = 'contains' AND "
    "ancestors.depth < ?2 ) ";
// Depth 0 is the entity itself, so asking for a module's nearest module returns that module. Each
// row carries its depth, so in a cycle of `contains` edges UNION does not stop the climb; the
// bound ?2 does.
const std::string kNearestModule = std::string(kAncestors) +
                                   "SELECT m.id FROM ancestors JOIN entities m ON m.id = ancestors.id AND m.kind = "
                                   "'module' ORDER BY ancestors.depth LIMIT 1";
// The joins drop every ancestor module that has no subsystem, so the climb passes over it to one
// further up. If f sits in module a, which has none, and a sits in module b of subsystem s, the
// row is (b, s), while kNearestModule gives a. Ordering by sub.to_id settles a module that belongs
// to several subsystems.
const std::string kNearestSubsystem =
    std::string(kAncestors) +
    "SELECT m.id, sub.to_id FROM ancestors JOIN entities m ON m.id = ancestors.id AND m.kind = 'module' JOIN edges "
    "sub ON sub.kind = 'in_subsystem' AND sub.from_id = m.id JOIN entities s ON s.id = sub.to_id AND s.kind = "
    "'subsystem' ORDER BY ancestors.depth, sub.to_id LIMIT 1";
constexpr std::string_view kMembers =
    "SELECT entities.id, entities.name, entities.source_file_path FROM edges JOIN entities ON entities.id = "
    "edges.from_id WHERE edges.kind = 'in_subsystem' AND edges.to_id = ?1 AND entities.kind = 'module' ORDER BY "
    "entities.name, entities.id";

// Pushes the children not yet visited so that the smallest ends on top.
void push_unvisited(std::vector<std::string>& stack, std::vector<std::string> children,
                    const std::unordered_set<std::string>& visited) {
    // Walks backwards because the stack is popped from its end: children a, b, c are pushed as c,
    // b, a, so a comes off first. Nothing is marked visited here, so an id can be stacked twice.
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

// Lists descendants depth first, each parent before its children and siblings by id, without the
// root. With root holding a and b, and a holding c, the result is a, c, b; a limit of 2 gives a, c
// and sets truncated.
Result<Capped<std::string>> contained_subtree(Connection& conn, std::string_view root, std::size_t limit) {
    Capped<std::string> out;
    // The root counts as visited from the start, so a cycle leading back to it does not list it.
    std::unordered_set<std::string> visited{std::string(root)};
    std::vector<std::string> stack;
    push_unvisited(stack, QM_TRY(contained_children(conn, root)), visited);
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        // Drops the second copy of an id that was stacked under two parents before either copy was
        // popped.
        if (!visited.insert(id).second) continue;
        // Tested only once another unseen entity is in hand, so a subtree of exactly `limit`
        // entities is not reported as truncated.
        if (out.items.size() >= limit) {
            out.truncated = true;
            return out;
        }
        // Must come before the move into out.items, which leaves `id` unspecified.
        auto children = QM_TRY(contained_children(conn, id));
        out.items.push_back(std::move(id));
        push_unvisited(stack, std::move(children), visited);
    }
    return out;
}

Result<std::optional<std::string>> nearest_module(Connection& conn, std::string_view id) {
    auto stmt = QM_TRY(conn.prepare_cached(kNearestModule));
    QM_TRY(bind_checked(*stmt, id, kContainsAncestryMaxDepth));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(read_text(*stmt, 0))};
}

Result<std::optional<std::pair<std::string, std::string>>> nearest_subsystem(Connection& conn, std::string_view id) {
    using Found = std::optional<std::pair<std::string, std::string>>;
    auto stmt = QM_TRY(conn.prepare_cached(kNearestSubsystem));
    QM_TRY(bind_checked(*stmt, id, kContainsAncestryMaxDepth));
    if (!QM_TRY(stmt->step())) return Found{};
    std::string module = QM_TRY(read_text(*stmt, 0));
    std::string subsystem = QM_TRY(read_text(*stmt, 1));
    return Found{std::pair{std::move(module), std::move(subsystem)}};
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
