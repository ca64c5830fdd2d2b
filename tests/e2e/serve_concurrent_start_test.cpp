// Many `quillmark serve` sessions starting and ending together on one index, as several agent
// sessions of one project do: each opens the index while the others read it and close it (the
// last connection of a process checkpoints the log as it goes), and none may fail for a lock.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/project_index.h"
#include "support/serve_session.h"

namespace quillmark::testing {
namespace {

const std::string kSessionInput =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"0"}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"entity_find","arguments":{"pattern":"main"}}})"
    "\n";

TEST(ServeConcurrentStart, NoSessionFailsForALockHeldByAnother) {
    ProjectIndex index;
    index.add_entity("test:function:main", "function");
    struct Case {
        std::size_t together;
        int rounds;
    };
    // Rounds enough that the lock race of an unguarded open showed in every run of the suite.
    const Case cases[] = {{4, 40}, {32, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.together) + " at once");
        int failed = 0;
        for (int round = 0; round < c.rounds; ++round) {
            std::vector<std::unique_ptr<ServeSession>> sessions;
            for (std::size_t i = 0; i < c.together; ++i)
                sessions.push_back(std::make_unique<ServeSession>(std::vector<std::string>{"--path", index.project.string()}));
            for (auto& session : sessions) {
                session->write(kSessionInput);
                session->close_stdin();
            }
            for (auto& session : sessions) {
                auto status = session->wait();
                auto answered = std::count(session->out().begin(), session->out().end(), '\n');
                if (status == 0 && answered == 2) continue;
                ++failed;
                ADD_FAILURE() << "round " << round << ": status " << status.value_or(-1) << ", " << answered
                              << " answers\n" << session->err();
            }
            if (failed > 3) return; // one cause, shown often enough
        }
    }
}

} // namespace
} // namespace quillmark::testing
