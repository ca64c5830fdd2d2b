// A session over a small index written row by row, and tools/call through the dispatcher: the
// envelope of an answered call, or the invalid-params text of a refused one.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/session/server.h"
#include "storage/sqlite/reader_pool.h"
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

} // namespace quillmark::mcp::testing
