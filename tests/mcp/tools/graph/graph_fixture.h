// A session over a small index written row by row, and tools/call through the dispatcher: the
// envelope of an answered call, or the invalid-params text of a refused one.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/session/server.h"
#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"

namespace quillmark::mcp::testing {

struct GraphFixture {
    storage::testing::QueryIndex index;
    McpServer server{index.dir(), storage::reader::open_reader_pool(index.dir() / "quillmark.db", 2).value()};

    // The JSON-RPC answer of tools/call `name` with `arguments`.
    base::Json answer(const std::string& name, const base::Json& arguments) const {
        const base::Json params{{"name", name}, {"arguments", arguments}};
        return dispatch_tool_call(server, 1, &params, {});
    }

    // The envelope of an answered call; a refusal fails the test.
    base::Json envelope(const std::string& name, const base::Json& arguments) const {
        const base::Json out = answer(name, arguments);
        if (!out.contains("result")) {
            ADD_FAILURE() << name << " " << arguments.dump() << " refused: " << out.dump();
            return base::Json();
        }
        return base::parse_json(out["result"]["content"][0]["text"].get<std::string>()).value();
    }

    // The invalid-params text of a refused call, or "answered" when it was not refused.
    std::string refusal(const std::string& name, const base::Json& arguments) const {
        const base::Json out = answer(name, arguments);
        if (!out.contains("error")) return "answered";
        EXPECT_EQ(out["error"]["code"], -32602) << out.dump();
        return out["error"]["message"];
    }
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

} // namespace quillmark::mcp::testing
