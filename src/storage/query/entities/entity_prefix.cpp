// The prefix scan walks the id index by ranges instead of reading every id: ids sharing their
// first two pieces ("plugin:kind:") sort together, so each such group is entered once, only the
// ids that can match inside it are read, and the walk then seeks past the whole group.
#include "storage/query/entities/entity_prefix.h"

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

struct Scan {
    std::string_view prefix;
    std::size_t limit;
    Capped<std::string> out;
    bool done = false;
};

Result<bool> take(Scan& scan, std::string id) {
    if (scan.out.items.size() >= scan.limit) {
        scan.out.truncated = true;
        scan.done = true;
        return false;
    }
    scan.out.items.push_back(std::move(id));
    return true;
}

// Reads the ids of group `group` ("a:b:") that match: the name itself, then exactly the range
// [group+prefix+".", group+prefix+"/"), since "/" follows "." in byte order. Names that only
// start with the prefix ("pkg10" under "pkg1") are never read.
Result<void> scan_group(Connection& conn, const std::string& group, Scan& scan) {
    const std::string name = group + std::string(scan.prefix);
    auto exact = QM_TRY(first_id(conn, kFirstAtOrAfter, name));
    if (exact && *exact == name && !QM_TRY(take(scan, std::move(*exact)))) return base::ok();
    auto stmt = QM_TRY(conn.prepare_cached(kInRange));
    QM_TRY(bind_checked(*stmt, name + ".", name + "/"));
    while (QM_TRY(stmt->step())) {
        if (!QM_TRY(take(scan, QM_TRY(read_text(*stmt, 0))))) return base::ok();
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
