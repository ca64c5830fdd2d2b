/*
 * Runs a full session as a loop over events: messages from the input, finished tool calls and a
 * stop signal. Tool calls go to the pool and come back as outcomes, while other requests are
 * answered within the loop. Workers only push outcomes; the loop's own methods write the responses
 * and change the table of open calls. A call is settled once, by its outcome or by a cancellation,
 * whichever the loop handles first. After run returns early, stop_unsettled deals with the calls
 * still open.
 */
#include "mcp/session/request_loop.h"

#include <exception>
#include <utility>

#include "base/json/json.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/session/method_dispatch.h"
#include "mcp/session/stdio_writer.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// A call whose handler threw still answers, as a retryable internal failure.
Json thrown_call_answer(const Json& id, const std::string& what) {
    return tool_call_result(id, tool_error_envelope(ToolErrorKind::Internal, "tool call failed: " + what, true));
}

} // namespace

ToolCallHandler default_tool_call_handler() {
    return [](const McpServer& server, const Json& request, std::stop_token stop) {
        const Json* params = nullptr;
        auto found = request.find("params");
        if (found != request.end()) params = &*found;
        return dispatch_tool_call(server, request_id(request), params, std::move(stop));
    };
}

RequestLoop::RequestLoop(const McpServer& server, SessionEvents& events, plugin::wire::ByteSink& out,
                         base::BlockingPool& pool, ToolCallHandler handler)
    : m_server(server), m_events(events), m_out(out), m_pool(pool), m_handler(std::move(handler)) {}

base::Result<void> RequestLoop::run() {
    bool input_closed = false;
    // End of input does not end the loop while calls are open, so their answers are still written.
    while (!input_closed || !m_calls.empty()) {
        SessionEvent event = m_events.pop();
        // Returns at once and leaves open calls in the table, without waiting for their outcomes.
        if (std::holds_alternative<StopSession>(event)) return base::ok();
        if (auto* outcome = std::get_if<CallOutcome>(&event)) {
            QM_TRY(on_outcome(std::move(*outcome)));
            continue;
        }
        auto& read = std::get<ReadResult>(event);
        if (std::holds_alternative<EndOfInput>(read)) {
            input_closed = true;
            continue;
        }
        if (auto* error = std::get_if<base::Error>(&read)) return std::move(*error);
        QM_TRY(on_message(std::get<StdioMessage>(std::move(read))));
    }
    return base::ok();
}

base::Result<void> RequestLoop::on_message(StdioMessage message) {
    auto parsed = parse_message_body(message.body);
    if (!parsed.ok()) return write_framed_response(m_out, response_to_json(parse_error_response()), message.framing);
    Json value = std::move(parsed).value();
    // Tested first so that a tool call does not hold up the loop. Requests that reach
    // handle_jsonrpc_request below do, since they are answered before the next event is taken.
    if (is_tools_call_request(value)) return spawn_call(std::move(value), message.framing);
    if (is_notification(value)) {
        auto method = value.find("method");
        if (method->is_string() && method->get_ref<const std::string&>() == "notifications/cancelled") return cancel(value);
        return base::ok();
    }
    auto response = handle_jsonrpc_request(m_server, m_pool, value);
    if (!response) return base::ok();
    return write_framed_response(m_out, response_to_json(*response), message.framing);
}

base::Result<void> RequestLoop::spawn_call(Json request, StdioFraming framing) {
    // Clients choose their ids and may repeat them, so calls are tracked by this counter instead.
    std::uint64_t seq = m_next_call++;
    Json id = request_id(request);
    auto key = request_key(id);
    Call& call = m_calls.emplace(seq, Call{id, framing, key, std::stop_source()}).first->second;
    // A call whose id is neither a number nor a string gets no key: it is still answered but
    // cannot be cancelled.
    if (key) m_keyed.emplace(*key, seq);
    // The job captures this, so the loop object must outlive every job it has submitted.
    auto job = [this, seq, request = std::move(request), id = std::move(id)](std::stop_token stop) {
        std::string answer;
        try {
            answer = response_to_json(m_handler(m_server, request, std::move(stop)));
        } catch (const std::exception& ex) {
            answer = response_to_json(thrown_call_answer(id, ex.what()));
        } catch (...) {
            answer = response_to_json(thrown_call_answer(id, "unknown exception"));
        }
        m_events.push_outcome(CallOutcome{seq, std::move(answer)});
    };
    if (!m_pool.submit(std::move(job), call.stop)) {
        // A refused job is reported as an outcome too, so the call is settled and answered along
        // the usual path.
        m_events.push_outcome(CallOutcome{seq, response_to_json(thrown_call_answer(call.id, "no worker available"))});
    }
    return base::ok();
}

base::Result<void> RequestLoop::cancel(const Json& notification) {
    auto params = notification.find("params");
    if (params == notification.end() || !params->is_object()) return base::ok();
    auto request = params->find("requestId");
    if (request == params->end()) return base::ok();
    auto key = request_key(*request);
    if (!key) return base::ok();
    auto [first, last] = m_keyed.equal_range(*key);
    // The numbers are copied out first because the erase below invalidates the iterators. If two
    // open calls share id 7, both are under "n:7" and both are cancelled.
    std::vector<std::uint64_t> cancelled;
    for (auto it = first; it != last; ++it) cancelled.push_back(it->second);
    m_keyed.erase(first, last);
    for (std::uint64_t seq : cancelled) {
        auto found = m_calls.find(seq);
        // Used without a check because each number in m_keyed must belong to an entry in m_calls;
        // the two have to be changed together.
        Call call = std::move(found->second);
        m_calls.erase(found);
        // This only asks the job to stop. If it finishes anyway, its outcome finds no entry and is
        // dropped, so the client gets no second answer.
        call.stop.request_stop();
        QM_TRY(write_framed_response(m_out, response_to_json(jsonrpc_error(call.id, kRequestCancelled, "request cancelled")),
                                     call.framing));
    }
    return base::ok();
}

base::Result<void> RequestLoop::on_outcome(CallOutcome outcome) {
    auto found = m_calls.find(outcome.call);
    if (found == m_calls.end()) return base::ok(); // settled by a cancellation already
    Call call = std::move(found->second);
    m_calls.erase(found);
    if (call.key) {
        auto [first, last] = m_keyed.equal_range(*call.key);
        for (auto it = first; it != last; ++it) {
            // Removes this call's entry alone, since another open call may share the key.
            if (it->second == outcome.call) {
                m_keyed.erase(it);
                break;
            }
        }
    }
    // An outcome that carries an error instead of an answer ends the session, because run passes
    // it on.
    if (!outcome.answer.ok()) return std::move(outcome.answer).take_error();
    return write_framed_response(m_out, outcome.answer.value(), call.framing);
}

// Drops the open calls without answering them; their jobs are asked to stop but are not waited
// for.
void RequestLoop::stop_unsettled() {
    for (auto& [seq, call] : m_calls) call.stop.request_stop();
    m_calls.clear();
    m_keyed.clear();
}

} // namespace quillmark::mcp
