#include "mcp/session/initialize.h"

#include <cstring>

#include <gtest/gtest.h>

namespace quillmark::mcp {
namespace {

TEST(ServerInstructions, TheWriteGateNoteComesAndGoesWithTheSwitch) {
    EXPECT_EQ(std::strlen(kWriteGateNote), 379u);
    const std::string off = instructions_text(false);
    const std::string on = instructions_text(true);
    EXPECT_NE(off.find(kWriteGateNote), std::string::npos);
    EXPECT_EQ(on.find("Write-gated"), std::string::npos);
    EXPECT_NE(on.find("subsystem clusters. Ask Quillmark instead of re-reading or grepping the tree.\n\nEntity IDs are "),
              std::string::npos);
    EXPECT_TRUE(off.ends_with("\n\nTools: .")); // the catalogue has no tools yet
}

TEST(ServerInstructions, ResultShape) {
    auto result = server_instructions(false);
    EXPECT_EQ(result["capabilities"].dump(), R"({"prompts":{},"resources":{},"tools":{}})");
    EXPECT_EQ(result["protocolVersion"], "2025-11-25");
    EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"quillmark","version":"1.2.0"})");
    EXPECT_EQ(result["instructions"], instructions_text(false));
}

} // namespace
} // namespace quillmark::mcp
