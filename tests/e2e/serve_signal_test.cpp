// `quillmark serve` told to stop by a signal (a terminal's Ctrl-C, a hang-up, a supervisor's
// SIGTERM) ends as it does at the end of its input: the port file withdrawn, status 0.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/project_index.h"
#include "support/serve_session.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSignalInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"0"}}})"
    "\n";

// Polls for the file a start-up publishes; a guard against a hang, not a measure of speed.
bool appears(const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + ServeSession::kDeadline;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(ServeSignals, AStopSignalEndsServeAsTheEndOfInputDoes) {
    struct Case {
        const char* name;
        int signal;
        bool group;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGTERM to the group", SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectIndex index;
        write_file(index.project / "quillmark.yaml", "serve:\n  http:\n    enabled: true\n    bind: 127.0.0.1:0\n");
        const fs::path port_file = index.project / ".kest/quillmark/ephemeral.port";
        ServeSession session({"--path", index.project.string()});
        ASSERT_TRUE(session.write(kSignalInitialize));
        ASSERT_TRUE(session.read_line()) << session.err();
        ASSERT_TRUE(appears(port_file)) << session.err();
        session.signal(c.signal, c.group);
        // Input stays open: the signal alone ends the session.
        EXPECT_EQ(session.wait(), 0) << session.err();
        EXPECT_FALSE(fs::exists(port_file));
        EXPECT_THAT(session.err(), Not(HasSubstr("Error")));
    }
}

TEST(ServeSignals, TheDegradedSessionEndsOnOneToo) {
    TempDir dir;
    ServeSession session({"--path", dir.path().string()});
    ASSERT_TRUE(session.write(kSignalInitialize));
    ASSERT_TRUE(session.read_line()) << session.err();
    session.signal(SIGTERM);
    EXPECT_EQ(session.wait(), 0) << session.err();
}

} // namespace
} // namespace quillmark::testing
