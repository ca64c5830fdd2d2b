// The prefix scan walks the id index by ranges instead of reading every id: ids sharing their
// first two pieces ("plugin:kind:") sort together, so each such group is entered once, only the
// ids that can match inside it are read, and the walk then seeks past the whole group.
#include "storage/queries/entity_prefix.h"

#include <optional>

namespace quillmark::storage::query {

namespace {

constexpr std::string_view kFirstAtOrAfter = "SELECT id FROM entities WHERE id >= ?1 ORDER BY id LIMIT 1";
constexpr std::string_view kFirstAfter = "SELECT id FROM entities WHERE id > ?1 ORDER BY id LIMIT 1";
constexpr std::string_view kInRange = "SELECT id FROM entities WHERE id >= ?1 AND id < ?2 ORDER BY id";

Result<std::optional<std::string>> first_id(Connection& conn, std::string_view sql, std::string_view bound) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(bind_checked(*stmt, bound));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(read_text(*stmt, 0))};
}

// The qualified name is the prefix itself, or the prefix followed by "." and more.
bool name_matches(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    return name.size() == prefix.size() || name[prefix.size()] == '.';
}

struct Scan {
    std::string_view prefix;
    std::size_t limit;
    Capped<std::string> out;
    bool done = false;
};

// Reads the ids of group `group` ("a:b:") that can match: [group+prefix, group+prefix+"/"),
// since "/" follows "." in byte order.
Result<void> scan_group(Connection& conn, const std::string& group, Scan& scan) {
    const std::string low = group + std::string(scan.prefix);
    auto stmt = QM_TRY(conn.prepare_cached(kInRange));
    QM_TRY(bind_checked(*stmt, low, low + "/"));
    while (QM_TRY(stmt->step())) {
        std::string id = QM_TRY(read_text(*stmt, 0));
        if (!name_matches(std::string_view(id).substr(group.size()), scan.prefix)) continue;
        if (scan.out.items.size() >= scan.limit) {
            scan.out.truncated = true;
            scan.done = true;
            return base::ok();
        }
        scan.out.items.push_back(std::move(id));
    }
    return base::ok();
}

} // namespace

Result<Capped<std::string>> entity_ids_with_prefix(Connection& conn, std::string_view prefix, std::size_t limit) {
    Scan scan{prefix, limit, {}};
    auto next = QM_TRY(first_id(conn, kFirstAtOrAfter, ""));
    while (next && !scan.done) {
        const std::string& id = *next;
        const std::size_t first_colon = id.find(':');
        const std::size_t second_colon =
            first_colon == std::string::npos ? std::string::npos : id.find(':', first_colon + 1);
        if (second_colon == std::string::npos) {
            // Fewer than three pieces: this id is no qualified name; go on with the next one.
            next = QM_TRY(first_id(conn, kFirstAfter, id));
            continue;
        }
        std::string group = id.substr(0, second_colon + 1);
        QM_TRY(scan_group(conn, group, scan));
        // Every id of the group starts with "a:b:"; the first id past them starts at "a:b;".
        group.back() = ';';
        next = QM_TRY(first_id(conn, kFirstAtOrAfter, group));
    }
    return std::move(scan.out);
}

} // namespace quillmark::storage::query
