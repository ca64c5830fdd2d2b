// serve's supervision of its two servers: the MCP session decides when serve ends, and an HTTP
// read API that ends on its own while MCP runs ends serve with an error. A stop signal ends the
// session as the end of its input would; a second one ends it without waiting for its calls.
#pragma once

#include <memory>

#include "base/errors/result.h"
#include "base/runtime/stop_signals.h"
#include "cli/serve/http_read_handle.h"
#include "cli/serve/mcp_stdio_thread.h"

namespace quillmark::cli::serve {

base::Result<void> supervise_serve(McpStdioThread mcp, std::unique_ptr<HttpReadServerHandle> http,
                                   base::StopSignals* signals = nullptr);

} // namespace quillmark::cli::serve
