// Entity rows for the tool tests.
#include "mcp/support/entity_rows.h"

#include "support/must.h"

namespace quillmark::mcp::testing {

// Splits the id at its first two colons, both of which must be there; later colons stay in the
// name. With "py:function:pkg.run" the colons are at 2 and 11, which gives plugin "py", kind
// "function" (8 characters from 3), name "pkg.run" and short name "run".
storage::EntityRecord entity_record(const std::string& id) {
    storage::EntityRecord e;
    e.id = id;
    const auto first = id.find(':');
    const auto second = id.find(':', first + 1);
    e.plugin_id = id.substr(0, first);
    e.kind = id.substr(first + 1, second - first - 1);
    e.name = id.substr(second + 1);
    const auto dot = e.name.rfind('.');
    // A name without a dot is its own short name.
    e.short_name = dot == std::string::npos ? e.name : e.name.substr(dot + 1);
    e.properties = "{}";
    return e;
}

storage::EntityRecord entity_record(const std::string& id, const std::string& path, std::int64_t line_start,
                                    std::int64_t line_end) {
    auto e = entity_record(id);
    e.source_file_path = path;
    e.source_line_start = line_start;
    e.source_line_end = line_end;
    return e;
}

void insert_entity(storage::Connection& conn, const storage::EntityRecord& e) {
    // Fifteen parameters fill seventeen columns, as both timestamps are fixed text. OR REPLACE
    // lets a test insert the same id again to change its row.
    auto stmt = quillmark::testing::must(
        conn.prepare("INSERT OR REPLACE INTO entities (id, plugin_id, kind, name, short_name, parent_id, "
                     "source_file_id, source_file_path, source_byte_start, source_byte_end, source_line_start, "
                     "source_line_end, properties, content_hash, summary, created_at, updated_at) VALUES (?1, ?2, "
                     "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 'c', 'u')"),
        "prepare entity");
    // Values bind by position, so their order must follow the column list above.
    quillmark::testing::must(stmt.bind_all(e.id, e.plugin_id, e.kind, e.name, e.short_name, e.parent_id,
                                           e.source_file_id, e.source_file_path, e.source_byte_start,
                                           e.source_byte_end, e.source_line_start, e.source_line_end, e.properties,
                                           e.content_hash, e.summary),
                             "bind entity");
    quillmark::testing::must(stmt.execute(), "insert entity " + e.id);
}

} // namespace quillmark::mcp::testing
