// Reading the lasting rows of the graph tables, and the clean run they are compared with.
#include "graph_rows.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace quillmark::testing {

namespace fs = std::filesystem;

// Turns the contents of the graph tables into comparable text. Each GraphTable entry names a table
// and its columns, from which graph_rows builds one query and one string, so the result at index i
// belongs to tables[i]. clean_graph_rows moves the project's store aside, runs a full analysis in
// an empty one, and reads it through the same function.
const std::vector<GraphTable> kGraphTables = {
    {"entities", "entities",
     "id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, source_byte_start, "
     "source_byte_end, source_line_start, source_line_end, properties, content_hash, summary, tarnwick, signature"},
    {"entity_tags", "entity_tags", "entity_id, plugin_id, tag"},
    {"edges", "edges", "kind, from_id, to_id, properties, source_file_id, source_byte_start, source_byte_end, confidence"},
    {"entity_unresolved_call_sites", "entity_unresolved_call_sites",
     "caller_entity_id, caller_content_hash, site_key, site_ordinal, source_file_id, source_byte_start, "
     "source_byte_end, callee_expr"},
    {"entity_fts", "entity_fts", "entity_id, name, short_name, summary_text"},
    {"summary_cache", "summary_cache", "entity_id, content_hash"},
    {"inferred_edge_cache", "inferred_edge_cache", "caller_entity_id, caller_content_hash"},
};

std::vector<std::string> graph_rows(const analyze::testing::AnalyzeProject& project,
                                    const std::vector<GraphTable>& tables) {
    std::vector<std::string> out;
    for (const GraphTable& table : tables) {
        const std::string columns = table.columns;
        std::string row;
        // Splits on the two-character separator. For "entity_id, plugin_id, tag" the pieces start
        // at 0, 11 and 22; the last finds no separator, so next becomes 25 and at becomes 27,
        // which ends the loop.
        for (std::size_t at = 0, next; at < columns.size(); at = next + 2) {
            next = columns.find(", ", at);
            if (next == std::string::npos) next = columns.size();
            // In SQLite, joining with NULL gives NULL, which group_concat skips, so a bare
            // nullable column could drop its whole row. quote() yields the text NULL instead and
            // keeps it distinct from the string 'NULL'.
            row += (row.empty() ? "quote(" : " || '|' || quote(") + columns.substr(at, next - at) + ")";
        }
        const std::string where = table.where ? std::string(" WHERE ") + table.where : "";
        out.push_back(project.query("SELECT group_concat(r, char(10)) FROM (SELECT " + row + " AS r FROM " +
                                    table.table + where + " ORDER BY r)"));
    }
    return out;
}

std::vector<std::string> clean_graph_rows(const analyze::testing::AnalyzeProject& project,
                                          const std::vector<GraphTable>& tables) {
    const fs::path kept = project.store().string() + ".kept";
    fs::rename(project.store(), kept);
    fs::create_directories(project.store());
    auto full = project.analyze({"--no-incremental"});
    // A non-fatal check, so a failed run still reaches the lines that put the store back.
    EXPECT_EQ(full.status, 0) << full.err;
    std::vector<std::string> out = graph_rows(project, tables);
    // The temporary store must go first, because a directory cannot be renamed onto one that has
    // contents.
    fs::remove_all(project.store());
    fs::rename(kept, project.store());
    return out;
}

} // namespace quillmark::testing
