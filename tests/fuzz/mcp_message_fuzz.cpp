// Standard input of an MCP session: every message the reader cuts from the bytes, in either
// framing, parsed as JSON and classified as the request loop does before dispatch.
#include <variant>

#include "base/json/json.h"
#include "fuzz_input.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/session/stdio_reader.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto input = plugin::wire::BufferedReader::over_string(std::string(fuzz::as_text(data, size)));
    for (;;) {
        mcp::ReadResult read = mcp::read_mcp_message(input);
        auto* message = std::get_if<mcp::StdioMessage>(&read);
        if (message == nullptr) break;
        auto parsed = base::parse_json(message->body);
        if (!parsed.ok()) continue;
        const base::Json& value = *parsed;
        (void)mcp::is_notification(value);
        (void)mcp::is_tools_call_request(value);
        base::Json id = mcp::request_id(value);
        (void)mcp::request_key(id);
        (void)mcp::response_to_json(mcp::jsonrpc_error(id, mcp::kInvalidRequest, "invalid request"));
    }
    return 0;
}
