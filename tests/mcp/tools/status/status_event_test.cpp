/*
 * Captures the log output of emit_status_event for three paths, one of them empty, and checks that
 * each call writes exactly one WARN line that ends in the path as a quoted and escaped db_path
 * field.
 */
#include "mcp/tools/status/status_event.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace quillmark::mcp::tools::status {
namespace {

TEST(StatusEvent, WarnsUnderTheStatusTargetWithTheQuotedDatabasePath) {
    struct Case {
        std::string path;
        std::string field;
    } cases[] = {
        {"/p/.kest/quillmark/quillmark.db", R"(db_path="/p/.kest/quillmark/quillmark.db")"},
        {"/a b/\"q\"\\x\n.db", R"(db_path="/a b/\"q\"\\x\n.db")"},
        {"", R"(db_path="")"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case keeps an earlier line out of the exact comparison.
        quillmark::testing::LogCapture log;
        emit_status_event(c.path);
        EXPECT_EQ(log.lines(), " WARN quillmark_mcp::tools::status: project_status: served index has a completed run but "
                               "zero entities (possible empty or swapped DB) " +
                                   c.field + "\n");
    }
}

} // namespace
} // namespace quillmark::mcp::tools::status
