/*
 * Builds the tracker client's typed errors and renders them as text. The factory functions fill
 * the fields that belong to one kind and wrap the record in a base::Error, from which a caller can
 * get the kind back. Both renderers choose by kind which fields to read, so a kind paired with the
 * wrong fields prints empty text. Bodies of HttpStatus errors are clipped on the way in, which
 * bounds what the renderers can print of them.
 */
#include "federation/brindlet/brindlet_error.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::federation::brindlet {
namespace {

constexpr std::size_t kStatusBodyBytes = 4096;

// Without a default label, a compiler can warn when a new kind is missing here; the return after
// the switch covers values outside the enum.
const char* kind_name(BrindletClientError::Kind kind) {
    using K = BrindletClientError::Kind;
    switch (kind) {
    case K::Build: return "Build";
    case K::Request: return "Request";
    case K::HttpStatus: return "HttpStatus";
    case K::ScanResultsRequest: return "ScanResultsRequest";
    case K::InvalidScanResultsResponse: return "InvalidScanResultsResponse";
    case K::CleanStaleRequest: return "CleanStaleRequest";
    case K::InvalidCleanStaleResponse: return "InvalidCleanStaleResponse";
    case K::InvalidObservationResponse: return "InvalidObservationResponse";
    case K::McpTool: return "McpTool";
    case K::Contract: return "Contract";
    }
    return "Request";
}

} // namespace

// A new kind needs its own case here; without one the bare `detail` is returned, with no hint of
// the operation.
std::string BrindletClientError::message() const {
    using K = Kind;
    switch (kind) {
    case K::Build: return fmt::format("build Brindlet HTTP client: {}", detail);
    case K::Request: return fmt::format("request Brindlet entity associations: {}", detail);
    case K::HttpStatus: return fmt::format("Brindlet returned HTTP {}: {}", status, body);
    case K::ScanResultsRequest: return fmt::format("POST Brindlet scan-results: {}", detail);
    case K::InvalidScanResultsResponse: return fmt::format("invalid Brindlet scan-results response: {}", detail);
    case K::CleanStaleRequest: return fmt::format("POST Brindlet clean-stale: {}", detail);
    case K::InvalidCleanStaleResponse: return fmt::format("invalid Brindlet clean-stale response: {}", detail);
    case K::InvalidObservationResponse: return fmt::format("invalid Brindlet observation response: {}", detail);
    case K::McpTool: return fmt::format("run Brindlet MCP tool {}: {}", tool, tool_message);
    case K::Contract: return fmt::format("invalid Brindlet response: {}", detail);
    }
    return detail;
}

// The kinds that do not keep their cause in `detail`, and Contract with its nested form, are
// handled first; the rest share one shape. Doubled braces are fmt's escape, so a 503 starts
// "HttpStatus { status: 503".
std::string BrindletClientError::debug() const {
    if (kind == Kind::HttpStatus) return fmt::format("HttpStatus {{ status: {}, body: {} }}", status, base::debug_quote(body));
    if (kind == Kind::McpTool)
        return fmt::format("McpTool {{ tool: {}, message: {} }}", base::debug_quote(tool), base::debug_quote(tool_message));
    if (kind == Kind::Contract) return fmt::format("Contract(InvalidResponse({}))", base::debug_quote(detail));
    return fmt::format("{}({})", kind_name(kind), base::debug_quote(detail));
}

base::Error brindlet_error(BrindletClientError::Kind kind, std::string detail) {
    BrindletClientError e;
    e.kind = kind;
    e.detail = std::move(detail);
    return base::Error::typed(std::move(e));
}

// Clips here so that callers can hand over a whole reply body. They also pass status 0 for
// conclusions of their own.
base::Error brindlet_status_error(std::uint16_t status, std::string body) {
    BrindletClientError e;
    e.kind = BrindletClientError::Kind::HttpStatus;
    e.status = status;
    e.body = clip_status_body(std::move(body));
    return base::Error::typed(std::move(e));
}

base::Error brindlet_tool_error(std::string tool, std::string message) {
    BrindletClientError e;
    e.kind = BrindletClientError::Kind::McpTool;
    e.tool = std::move(tool);
    e.tool_message = std::move(message);
    return base::Error::typed(std::move(e));
}

std::string clip_status_body(std::string body) {
    if (body.size() <= kStatusBodyBytes) return body;
    // The size test above guarantees that body[cut] exists. If a three-byte character fills bytes
    // 4094 to 4096, the cut moves from 4096 to 4094 and drops it whole; the mark then adds three
    // bytes, so a result may slightly exceed the limit.
    std::size_t cut = kStatusBodyBytes;
    // Back up over continuation bytes so that no character is split.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    body.resize(cut);
    body += "…";
    return body;
}

} // namespace quillmark::federation::brindlet
