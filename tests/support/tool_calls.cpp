#include "support/tool_calls.h"

#include <gtest/gtest.h>

namespace quillmark::testing {

std::string tool_call_session_input(const ToolCalls& calls) {
    std::string input =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
        R"("clientInfo":{"name":"e2e","version":"0"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const base::Json request{{"jsonrpc", "2.0"},
                                 {"id", i + 1},
                                 {"method", "tools/call"},
                                 {"params", {{"name", calls[i].first}, {"arguments", calls[i].second}}}};
        input += base::dump_compact(request) + "\n";
    }
    return input;
}

std::map<std::size_t, base::Json> answers_by_id(const std::string& out) {
    std::map<std::size_t, base::Json> answers;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto answer = base::parse_json(out.substr(start, end - start));
        if (!answer.ok() || !answer.value().is_object() || !answer.value().contains("id") ||
            !answer.value()["id"].is_number_unsigned()) {
            ADD_FAILURE() << "not an answer with an id: " << out.substr(start, end - start);
            continue;
        }
        const auto id = answer.value()["id"].get<std::size_t>();
        answers[id] = std::move(answer).value();
    }
    return answers;
}

base::Json tool_envelope(const base::Json& answer) {
    if (answer.contains("error")) return answer;
    auto envelope = base::parse_json(answer.at("result").at("content").at(0).at("text").get<std::string>());
    if (!envelope.ok()) {
        ADD_FAILURE() << "the answer's text is not JSON: " << base::dump_compact(answer);
        return base::Json();
    }
    return std::move(envelope).value();
}

} // namespace quillmark::testing
