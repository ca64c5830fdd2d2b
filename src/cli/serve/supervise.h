// serve's supervision of its two servers: the MCP session decides when serve ends, and an HTTP
// read API that ends on its own while MCP runs ends serve with an error.
#pragma once

#include <memory>

#include "base/result.h"
#include "cli/serve/http_read_handle.h"
#include "cli/serve/mcp_stdio_thread.h"

namespace quillmark::cli::serve {

base::Result<void> supervise_serve(McpStdioThread mcp, std::unique_ptr<HttpReadServerHandle> http);

} // namespace quillmark::cli::serve
