// One `quillmark serve` session fed all at once: initialize, notifications/initialized, then a
// tools/call per (name, arguments) with ids 1, 2, ... in order; and the answers read back from
// the session's output by id, since calls may be answered in any order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace quillmark::testing {

using ToolCalls = std::vector<std::pair<std::string, base::Json>>;

class ServeSession;

// One tools/call request as a JSON line, newline included.
std::string tool_call_line(std::size_t id, const std::string& name, const base::Json& arguments);

// initialize (id 0) and notifications/initialized, each a JSON line.
std::string tool_session_opening();

// The session's whole standard input, one JSON line per message.
std::string tool_call_session_input(const ToolCalls& calls);

// Every answer line of `out`, keyed by its id (initialize's answer is id 0). A line that is not
// a JSON object with an id fails the test.
std::map<std::size_t, base::Json> answers_by_id(const std::string& out);

// The envelope a tools/call answer carries as its text; the answer itself when it is a JSON-RPC
// error.
base::Json tool_envelope(const base::Json& answer);

// Runs `quillmark serve --path <root>` on the session of `calls`. The test fails unless it exits 0
// and answers every id, initialize's included, exactly once. The answers by id.
std::map<std::size_t, base::Json> serve_tool_answers(const std::filesystem::path& root, const ToolCalls& calls);

// The envelope of each answer of that session (tool_envelope), in call order.
std::vector<base::Json> serve_tool_envelopes(const std::filesystem::path& root, const ToolCalls& calls);

// A live serve session answering one call before the next is sent, for tests that change the
// project between calls: opened with tool_session_opening, each call's envelope
// (tool_envelope) read back; a missing answer fails the test and gives null.
class ToolSession {
public:
    explicit ToolSession(ServeSession& session);
    base::Json call(const std::string& name, const base::Json& arguments);

private:
    ServeSession& m_session;
    std::size_t m_next_id = 1;
};

} // namespace quillmark::testing
