// The entity row decoder and the collectors built on it.
#include "storage/query/entities/entity_rows.h"

namespace quillmark::storage::query {

// `first` is the index of `id`, so a query can put other columns before the entity ones: with
// `first` = 2, `id` is read from column 2 and `summary` from column 16. The reads go by position
// alone, so a change to the column list must be made here in the same place.
Result<EntityRecord> entity_from_row(const Statement& row, int first) {
    EntityRecord e;
    e.id = QM_TRY(read_text(row, first + 0));
    e.plugin_id = QM_TRY(read_text(row, first + 1));
    e.kind = QM_TRY(read_text(row, first + 2));
    e.name = QM_TRY(read_text(row, first + 3));
    e.short_name = QM_TRY(read_text(row, first + 4));
    e.parent_id = QM_TRY(read_opt_text(row, first + 5));
    e.source_file_id = QM_TRY(read_opt_text(row, first + 6));
    e.source_file_path = QM_TRY(read_opt_text(row, first + 7));
    e.source_byte_start = QM_TRY(row.column_opt_int64(first + 8));
    e.source_byte_end = QM_TRY(row.column_opt_int64(first + 9));
    e.source_line_start = QM_TRY(row.column_opt_int64(first + 10));
    e.source_line_end = QM_TRY(row.column_opt_int64(first + 11));
    e.properties = QM_TRY(read_text(row, first + 12));
    e.content_hash = QM_TRY(read_opt_text(row, first + 13));
    e.summary = QM_TRY(read_opt_text(row, first + 14));
    return e;
}

// A row that fails to decode ends the read with its error, and the rows collected before it are
// dropped.
Result<std::vector<EntityRecord>> collect_entities(Statement& stmt) {
    std::vector<EntityRecord> out;
    while (QM_TRY(stmt.step())) out.push_back(QM_TRY(entity_from_row(stmt)));
    return out;
}

std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // The backslash is escaped as well, or one in the text would take the next character as
        // its escaped one: `a_b%` becomes `a\_b\%`.
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

} // namespace quillmark::storage::query
