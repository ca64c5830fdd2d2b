// The tracker client's failures, one fixed message per variant. The message is what callers
// show; the debug form names the variant for logs of the client's own.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/result.h"

namespace quillmark::federation::brindlet {

struct BrindletClientError {
    enum class Kind {
        Build,
        Request,
        HttpStatus,
        ScanResultsRequest,
        InvalidScanResultsResponse,
        CleanStaleRequest,
        InvalidCleanStaleResponse,
        InvalidObservationResponse,
        McpTool,
        Contract, // a success status whose body is not the expected record
    };
    Kind kind = Kind::Request;
    std::string detail;      // the cause of every variant but HttpStatus and McpTool
    std::uint16_t status = 0; // HttpStatus
    std::string body;        // HttpStatus
    std::string tool;        // McpTool
    std::string tool_message; // McpTool

    std::string message() const;
    std::string debug() const;
};

base::Error brindlet_error(BrindletClientError::Kind kind, std::string detail);
base::Error brindlet_status_error(std::uint16_t status, std::string body);
base::Error brindlet_tool_error(std::string tool, std::string message);

// The body an HttpStatus error keeps: its first 4 KiB, cut at a character boundary and marked
// with "…", since it lands in logs, run statistics and the completion line.
std::string clip_status_body(std::string body);

} // namespace quillmark::federation::brindlet
