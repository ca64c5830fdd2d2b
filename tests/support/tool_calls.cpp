/*
 * Builds JSON-RPC tool calls as lines of text, feeds them to a serve process and unpacks the
 * answers. The batch path writes the whole session as standard input, runs the program to its end
 * and sorts its output by id, while ToolSession writes one call and reads one line before going
 * on. Both start with the same opening, which takes id 0, and both unwrap answers through
 * tool_envelope. Mismatches are recorded as test failures and the code carries on.
 */
#include "support/tool_calls.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/serve_session.h"

namespace quillmark::testing {

std::string tool_call_line(std::size_t id, const std::string& name, const base::Json& arguments) {
    const base::Json request{{"jsonrpc", "2.0"},
                             {"id", id},
                             {"method", "tools/call"},
                             {"params", {{"name", name}, {"arguments", arguments}}}};
    return base::dump_compact(request) + "\n";
}

std::string tool_session_opening() {
    return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
           R"("clientInfo":{"name":"e2e","version":"0"}}})"
           "\n"
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
           "\n";
}

std::string tool_call_session_input(const ToolCalls& calls) {
    std::string input = tool_session_opening();
    // Ids start at 1 because initialize holds id 0, so calls[0] is answered under id 1.
    for (std::size_t i = 0; i < calls.size(); ++i) input += tool_call_line(i + 1, calls[i].first, calls[i].second);
    return input;
}

std::map<std::size_t, base::Json> answers_by_id(const std::string& out) {
    std::map<std::size_t, base::Json> answers;
    std::size_t start = 0;
    // Only text ended by a newline counts as a line; a trailing piece without one is not looked
    // at.
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto answer = base::parse_json(out.substr(start, end - start));
        if (!answer.ok() || !answer.value().is_object() || !answer.value().contains("id") ||
            !answer.value()["id"].is_number_unsigned()) {
            ADD_FAILURE() << "not an answer with an id: " << out.substr(start, end - start);
            continue;
        }
        const auto id = answer.value()["id"].get<std::size_t>();
        // A repeated id overwrites the earlier answer, so duplicates don't show in the map itself.
        answers[id] = std::move(answer).value();
    }
    return answers;
}

base::Json tool_envelope(const base::Json& answer) {
    if (answer.contains("error")) return answer;
    // The envelope is JSON inside a JSON string, so the text of the first content item needs a
    // second parse.
    auto envelope = base::parse_json(answer.at("result").at("content").at(0).at("text").get<std::string>());
    if (!envelope.ok()) {
        ADD_FAILURE() << "the answer's text is not JSON: " << base::dump_compact(answer);
        return base::Json();
    }
    return std::move(envelope).value();
}

std::map<std::size_t, base::Json> serve_tool_answers(const std::filesystem::path& root, const ToolCalls& calls) {
    ProgramOptions options;
    options.stdin_text = tool_call_session_input(calls);
    const ProgramRun run = run_quillmark({"serve", "--path", root.string()}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    // Together with the id check below this proves one answer per id: two calls must give 3 lines
    // and the ids 0, 1 and 2, which leaves no room for a duplicate.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(calls.size() + 1)) << run.out;
    auto answers = answers_by_id(run.out);
    for (std::size_t id = 0; id <= calls.size(); ++id)
        EXPECT_EQ(answers.count(id), 1u) << "no answer to id " << id << ": " << run.out;
    return answers;
}

std::vector<base::Json> serve_tool_envelopes(const std::filesystem::path& root, const ToolCalls& calls) {
    auto answers = serve_tool_answers(root, calls);
    std::vector<base::Json> envelopes;
    // A missing answer gets a placeholder, so envelopes[i] still belongs to calls[i].
    for (std::size_t id = 1; id <= calls.size(); ++id)
        envelopes.push_back(answers.count(id) ? tool_envelope(answers[id]) : base::Json("no answer"));
    return envelopes;
}

ToolSession::ToolSession(ServeSession& session) : m_session(session) {
    EXPECT_TRUE(m_session.write(tool_session_opening()));
    // Only initialize is answered, not the notification, so one line is read here; left unread, it
    // would be taken for the answer to the first call.
    EXPECT_TRUE(m_session.read_line()) << "no answer to initialize: " << m_session.err();
}

base::Json ToolSession::call(const std::string& name, const base::Json& arguments) {
    const std::size_t id = m_next_id++;
    EXPECT_TRUE(m_session.write(tool_call_line(id, name, arguments)));
    const auto line = m_session.read_line();
    if (!line) {
        ADD_FAILURE() << "no answer to " << name << ": " << m_session.err();
        return nullptr;
    }
    auto answer = base::parse_json(*line);
    // An answer without an id reads as 0, which matches no call because m_next_id starts at 1.
    if (!answer.ok() || !answer.value().is_object() || answer.value().value("id", std::size_t{0}) != id) {
        ADD_FAILURE() << "not the answer to call " << id << ": " << *line;
        return nullptr;
    }
    return tool_envelope(answer.value());
}

} // namespace quillmark::testing
