// Capped entity lists and the tag and kind vocabularies.
#include "storage/query/entities/entity_lists.h"

#include <fmt/format.h>

#include "storage/query/distinct_scan.h"

namespace quillmark::storage::query {

namespace {

// Each list is one statement text with "{}" for its key columns.
constexpr const char* kWithTagSql =
    "SELECT {} FROM entities WHERE id IN (SELECT entity_id FROM entity_tags WHERE tag = ?1) ORDER BY id LIMIT ?2";
constexpr const char* kOfKindSql = "SELECT {} FROM entities WHERE kind = ?1 ORDER BY id LIMIT ?2";
constexpr const char* kWithTaintFactsSql =
    "SELECT {} FROM entities WHERE id IN (SELECT entity_id FROM tarnwick_taint_facts) ORDER BY id LIMIT ?1";
constexpr const char* kTopChurnSql = "SELECT {}, git_churn_count FROM entities WHERE git_churn_count IS NOT NULL "
                                     "ORDER BY git_churn_count DESC, id LIMIT ?1";

std::string with_columns(const char* sql, std::string_view columns) { return fmt::format(fmt::runtime(sql), columns); }

// The key columns without and with the path.
struct KeyStatements {
    std::string texts[2];
    KeyStatements(const char* sql, const char* bare_columns)
        : texts{with_columns(sql, bare_columns), with_columns(sql, "id, source_file_path")} {}
    const std::string& operator[](std::size_t with_path) const { return texts[with_path]; }
};

const KeyStatements kKeysWithTag(kWithTagSql, "id");
// The bare keys of a tag come from the tag table alone: its foreign key (checked on every
// connection that writes, deleting with the entity) means each holder has its entity row, so
// probing the entity index once per holder would only re-read pages for the same ids.
const std::string kTagHolderIdsSql =
    "SELECT DISTINCT entity_id FROM entity_tags WHERE tag = ?1 ORDER BY entity_id LIMIT ?2";
const KeyStatements kKeysOfKind(kOfKindSql, "id");
const KeyStatements kKeysWithTaintFacts(kWithTaintFactsSql, "id");
// The churn read keeps its count in the third column either way.
const KeyStatements kTopChurnKeys(kTopChurnSql, "id, NULL");

Result<EntityKey> key_from_row(const Statement& row, bool with_path) {
    EntityKey key{QM_TRY(read_text(row, 0)), std::nullopt};
    if (with_path) key.source_file_path = QM_TRY(read_opt_text(row, 1));
    return key;
}

Result<Capped<EntityKey>> collect_keys(Statement& stmt, std::size_t limit, bool with_paths) {
    return collect_capped<EntityKey>(stmt, limit, [with_paths](const Statement& row) { return key_from_row(row, with_paths); });
}

// The keys whose tag or kind is `value`; a blank value is refused with `blank` before any SQL.
Result<Capped<EntityKey>> keys_matching(Connection& conn, const std::string& sql, std::string_view value,
                                        const char* blank, std::size_t limit, bool with_paths) {
    if (is_blank(value)) return invalid_query(blank);
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(bind_checked(*stmt, value, limit_plus_one(limit)));
    return collect_keys(*stmt, limit, with_paths);
}

} // namespace

Result<Capped<EntityKey>> entity_keys_with_tag(Connection& conn, std::string_view tag, std::size_t limit,
                                               bool with_paths) {
    const std::string& sql = with_paths ? kKeysWithTag[1] : kTagHolderIdsSql;
    return keys_matching(conn, sql, tag, "tag must not be blank", limit, with_paths);
}

Result<Capped<EntityKey>> entity_keys_of_kind(Connection& conn, std::string_view kind, std::size_t limit,
                                              bool with_paths) {
    return keys_matching(conn, kKeysOfKind[with_paths ? 1 : 0], kind, "kind filter must not be blank", limit,
                         with_paths);
}

Result<Capped<EntityKey>> entity_keys_with_taint_facts(Connection& conn, std::size_t limit, bool with_paths) {
    auto stmt = QM_TRY(conn.prepare_cached(kKeysWithTaintFacts[with_paths ? 1 : 0]));
    QM_TRY(bind_checked(*stmt, limit_plus_one(limit)));
    return collect_keys(*stmt, limit, with_paths);
}

Result<Capped<std::pair<EntityKey, std::int64_t>>> top_churn_entity_keys(Connection& conn, std::size_t limit,
                                                                         bool with_paths) {
    auto stmt = QM_TRY(conn.prepare_cached(kTopChurnKeys[with_paths ? 1 : 0]));
    QM_TRY(bind_checked(*stmt, limit_plus_one(limit)));
    using Ranked = std::pair<EntityKey, std::int64_t>;
    return collect_capped<Ranked>(*stmt, limit, [with_paths](const Statement& row) -> Result<Ranked> {
        EntityKey key = QM_TRY(key_from_row(row, with_paths));
        const std::int64_t churn = QM_TRY(row.column_int64(2));
        return Ranked{std::move(key), churn};
    });
}

Result<std::vector<std::string>> tags_of_entity(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT DISTINCT tag FROM entity_tags WHERE entity_id = ?1 ORDER BY tag"));
    QM_TRY(bind_checked(*stmt, entity_id));
    std::vector<std::string> out;
    while (QM_TRY(stmt->step())) out.push_back(QM_TRY(read_text(*stmt, 0)));
    return out;
}

Result<std::unordered_map<std::string, std::vector<std::string>>> tags_of_entities(
    Connection& conn, const std::vector<std::string>& entity_ids) {
    std::unordered_map<std::string, std::vector<std::string>> out;
    auto sql_of = [](std::size_t count) {
        return "SELECT DISTINCT entity_id, tag FROM entity_tags WHERE entity_id IN (" + placeholders(count) +
               ") ORDER BY entity_id, tag";
    };
    QM_TRY(for_each_in_list_row(conn, +sql_of, entity_ids, [&](const Statement& row) -> Result<void> {
        out[QM_TRY(read_text(row, 0))].push_back(QM_TRY(read_text(row, 1)));
        return base::ok();
    }));
    return out;
}

// The vocabularies are read by seeking along the tag and kind indexes.
Result<std::vector<std::string>> all_tags(Connection& conn) {
    return distinct_ascending(conn, "SELECT tag FROM entity_tags ORDER BY tag LIMIT 1",
                              "SELECT tag FROM entity_tags WHERE tag > ?1 ORDER BY tag LIMIT 1");
}

Result<std::vector<std::string>> distinct_entity_kinds(Connection& conn) {
    return distinct_ascending(conn, "SELECT kind FROM entities ORDER BY kind LIMIT 1",
                              "SELECT kind FROM entities WHERE kind > ?1 ORDER BY kind LIMIT 1");
}

} // namespace quillmark::storage::query
