// tools/list as sessions serve it: a full session with write tools on answers the golden
// catalogue byte for byte, and a degraded session answers what a read-only full session does.
#include <gtest/gtest.h>

#include "base/runtime/blocking_pool.h"
#include "mcp/session/degraded.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/session/method_dispatch.h"
#include "mcp/session/session_fixture.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::mcp {
namespace {

const base::Json kRequest = base::parse_json(R"({"id":1,"jsonrpc":"2.0","method":"tools/list"})").value();

std::string full_session_answer(bool enable_write_tools) {
    testing::SessionFixture fx;
    fx.server.enable_write_tools = enable_write_tools;
    base::BlockingPool pool{1};
    auto answer = handle_jsonrpc_request(fx.server, pool, kRequest);
    return answer ? response_to_json(*answer) : "<no answer>";
}

TEST(ToolsList, FullSessionWithWriteToolsServesTheGolden) {
    auto golden = base::parse_json(quillmark::testing::read_file(QUILLMARK_FIXTURES_DIR "/mcp/tools_list.json"));
    ASSERT_TRUE(golden.ok());
    EXPECT_EQ(full_session_answer(true), R"({"id":1,"jsonrpc":"2.0","result":)" + base::dump_compact(*golden) + "}");
}

TEST(ToolsList, DegradedSessionListsWhatAReadOnlySessionLists) {
    auto degraded = handle_mcp_request(kRequest, "/srv/app");
    ASSERT_TRUE(degraded);
    const std::string read_only = full_session_answer(false);
    EXPECT_EQ(response_to_json(*degraded), read_only);
    EXPECT_EQ(base::parse_json(read_only).value()["result"]["tools"].size(), 41u);
}

} // namespace
} // namespace quillmark::mcp
