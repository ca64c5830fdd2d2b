// The request loop of a full session: the only reader of the stdin results and the only writer
// of standard output. A tools/call with an id runs as a job on the blocking pool, so long calls
// overlap and can be cancelled; everything else is answered inline, in input order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "base/runtime/blocking_pool.h"
#include "mcp/session/server.h"
#include "mcp/session/session_events.h"
#include "plugin/wire/byte_writer.h"

namespace quillmark::mcp {

// Answers one tools/call request with its whole response. Runs on a pool worker; `stop` is
// requested once the call is cancelled or the session ends, after which its answer is dropped.
using ToolCallHandler = std::function<base::Json(const McpServer&, const base::Json& request, std::stop_token)>;

// The default handler: dispatch_tool_call with the request's id and params.
ToolCallHandler default_tool_call_handler();

class RequestLoop {
public:
    RequestLoop(const McpServer& server, SessionEvents& events, plugin::wire::ByteSink& out, base::BlockingPool& pool,
                ToolCallHandler handler);

    // Until input has ended and every spawned call has answered, or the first McpStdioError.
    base::Result<void> run();

    // Requests stop of every call not answered yet; their late outcomes are never written.
    void stop_unsettled();

private:
    struct Call {
        base::Json id;
        StdioFraming framing;
        std::optional<std::string> key;
        std::stop_source stop;
    };

    base::Result<void> on_message(StdioMessage message);
    base::Result<void> spawn_call(base::Json request, StdioFraming framing);
    base::Result<void> cancel(const base::Json& notification);
    base::Result<void> on_outcome(CallOutcome outcome);

    const McpServer& m_server;
    SessionEvents& m_events;
    plugin::wire::ByteSink& m_out;
    base::BlockingPool& m_pool;
    ToolCallHandler m_handler;
    std::map<std::uint64_t, Call> m_calls; // unsettled calls by sequence number
    std::multimap<std::string, std::uint64_t> m_keyed; // request key -> unsettled calls
    std::uint64_t m_next_call = 0;
};

} // namespace quillmark::mcp
