// One short MCP conversation with a fresh child running the tracker's MCP server: initialize,
// initialized, one tools/call, then the child ends. Each call starts its own child and shares
// nothing, so calls on several threads never see each other's answers.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::federation::brindlet {

struct McpServerCommand {
    std::string program;
    std::vector<std::string> args;
};

// QUILLMARK_BRINDLET_MCP_COMMAND split at white space with "{project}" replaced; else the
// interpreter `brindlet mcp-status --json` names (run under `status_timeout`, 1 MiB of
// output kept), with "-m brindlet.mcp_server" and "--project <root>"; else `brindlet mcp`.
McpServerCommand resolve_mcp_server_command(const std::optional<std::filesystem::path>& root,
                                            std::chrono::seconds status_timeout);

// Runs `tool` with `arguments` (an object) and returns the JSON its text result holds. The whole
// conversation must end within `deadline_after`, or the child's process group is killed and
// the call fails with "timed out after {} s waiting for the Brindlet MCP server". Failures
// carry a BrindletClientError (McpTool or InvalidObservationResponse).
base::Result<base::Json> call_mcp_tool(const std::optional<std::filesystem::path>& root, std::string_view tool,
                                       const base::Json& arguments, std::chrono::seconds timeout);

} // namespace quillmark::federation::brindlet
