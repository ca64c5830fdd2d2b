// A session over a migrated index with small writers for the rows the graph tools read, and a
// tools/call driver that hands back the envelope (or the JSON-RPC error) as parsed JSON.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/session_fixture.h"
#include "support/must.h"

namespace quillmark::mcp::testing {

struct EntityRow {
    std::string id;
    std::string kind;
    std::optional<std::string> name;       // defaults to the id
    std::optional<std::string> source_file_path;
    std::optional<std::string> source_file_id;
    std::string properties = "{}";
    std::string plugin = "test";
    std::optional<std::string> content_hash;
};

struct EdgeRow {
    std::string kind;
    std::string from;
    std::string to;
    std::string confidence = "resolved";
    std::optional<std::string> properties;
    std::optional<std::string> source_file_id;
    std::optional<std::int64_t> byte_start;
    std::optional<std::int64_t> byte_end;
};

// One page of a cursor-paged list: the arguments sent, how many rows came back, the id of the
// first (when any), and the paging state.
struct PageCase {
    base::Json arguments;
    std::size_t rows = 0;
    std::string first;
    base::Json next_cursor;
    bool truncated = false;
};

// Checks `page` against `expected`; `rows_key` names the row array and `id_pointer` the id in a row.
inline void expect_page(const base::Json& page, const std::string& rows_key, const std::string& id_pointer,
                        const PageCase& expected) {
    const base::Json& rows = page.at(rows_key);
    ASSERT_EQ(rows.size(), expected.rows) << expected.arguments;
    if (expected.rows > 0) {
        EXPECT_EQ(rows.at(0).at(base::Json::json_pointer(id_pointer)), expected.first) << expected.arguments;
    }
    EXPECT_EQ(page.at("next_cursor"), expected.next_cursor) << expected.arguments;
    EXPECT_EQ(page.at("truncated"), expected.truncated) << expected.arguments;
}

struct GraphFixture : ::testing::Test, SessionFixture {
    void entity(const EntityRow& row) {
        auto stmt = quillmark::testing::must(
            index.reader().prepare("INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_id, "
                                   "source_file_path, properties, content_hash, created_at, updated_at) VALUES (?1, ?2, "
                                   "?3, ?4, ?4, ?5, ?6, ?7, ?8, 'c', 'u')"),
            "prepare entity");
        quillmark::testing::must(stmt.bind_all(row.id, row.plugin, row.kind, row.name.value_or(row.id),
                                               row.source_file_id, row.source_file_path, row.properties,
                                               row.content_hash),
                                 "bind entity");
        quillmark::testing::must(stmt.execute(), "insert entity " + row.id);
    }
    void edge(const EdgeRow& row) {
        auto stmt = quillmark::testing::must(
            index.reader().prepare("INSERT INTO edges (kind, from_id, to_id, confidence, properties, source_file_id, "
                                   "source_byte_start, source_byte_end) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
            "prepare edge");
        quillmark::testing::must(stmt.bind_all(row.kind, row.from, row.to, row.confidence, row.properties,
                                               row.source_file_id, row.byte_start, row.byte_end),
                                 "bind edge");
        quillmark::testing::must(stmt.execute(), "insert edge " + row.from + " -> " + row.to);
    }
    void sql(const std::string& text) { quillmark::testing::must(index.reader().execute_batch(text), text); }
    // An alive binding of `sei` to `locator`.
    void sei(const std::string& sei, const std::string& locator) {
        sql("INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) VALUES ('" +
            sei + "', '" + locator + "', 'alive', 'r', 'r', 'u')");
    }

    // The whole JSON-RPC response of one tools/call.
    base::Json response(const std::string& tool, const base::Json& arguments) {
        const base::Json params = {{"name", tool}, {"arguments", arguments}};
        return dispatch_tool_call(server, 1, &params, {});
    }
    // The envelope of a tools/call that was admitted.
    base::Json call(const std::string& tool, const base::Json& arguments) {
        base::Json answer = response(tool, arguments);
        if (!answer.contains("result")) throw std::runtime_error("no result: " + base::dump_compact(answer));
        return quillmark::testing::must(
            base::parse_json(answer.at("result").at("content").at(0).at("text").get<std::string>()), "envelope");
    }
    // The message of the JSON-RPC error a refused call answers, or "(admitted)".
    std::string refusal(const std::string& tool, const base::Json& arguments) {
        base::Json answer = response(tool, arguments);
        if (!answer.contains("error")) return "(admitted)";
        return std::to_string(answer.at("error").at("code").get<int>()) + " " +
               answer.at("error").at("message").get<std::string>();
    }
};

} // namespace quillmark::mcp::testing
