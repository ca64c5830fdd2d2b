// `quillmark serve` and `quillmark hook session-start` started without `--path` in a directory
// below the project, as an agent launched in a subdirectory starts them: both work on the
// nearest enclosing project that holds a store, and an explicit `--path` keeps its meaning.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/must.h"
#include "support/project_index.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Two JSON-RPC requests, one per line. serve_in tells the answers apart by the ids 1 and 2, so an
// id changed here has to change there as well.
const std::string kSession =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"0"}}})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"quillmark://context"}})"
    "\n";

// The instructions of the session serve starts in `cwd`, and the entity count of the index it
// serves (none for the degraded session, which has no resources).
struct Served {
    std::string instructions;
    // No value means the read of the context resource gave no result, which differs from a store
    // that answers with 0 entities.
    std::optional<std::int64_t> entity_count;
};

// Takes args by value so that the subcommand can go in front of them: {"--path", "."} becomes
// serve --path . on the command line.
Served serve_in(const fs::path& cwd, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "serve");
    auto run = run_quillmark(args, {.cwd = cwd, .stdin_text = kSession});
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // this function returns one. A bad status is recorded and the output is still parsed.
    EXPECT_EQ(run.status, 0) << run.err;
    Served served;
    std::size_t start = 0;
    // Cuts the output at each newline. Empty output gives no turns at all, and text after the last
    // newline is not parsed.
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        auto answer = must(base::parse_json(run.out.substr(start, end - start)), "parse an answer");
        if (answer["id"] == 1) served.instructions = answer["result"]["instructions"].get<std::string>();
        // An error answer to request 2 has no "result", and the count then stays unset. When there
        // is one, its text is a JSON document inside a JSON string, hence the second parse.
        if (answer["id"] == 2 && answer.contains("result"))
            served.entity_count = must(base::parse_json(answer["result"]["contents"][0]["text"].get<std::string>()),
                                       "parse the snapshot")["entity_count"]
                                      .get<std::int64_t>();
    }
    return served;
}

std::string hook_in(const fs::path& cwd, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"hook", "session-start"});
    auto run = run_quillmark(args, {.cwd = cwd});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The ids run from f0 to f(count-1), so a second call on the same index would repeat them.
void add_entities(const ProjectIndex& index, int count) {
    for (int i = 0; i < count; ++i) index.add_entity("test:function:f" + std::to_string(i), "function");
}

// The entity count tells which store was opened. In the nested case the inner store has 3 and the
// outer 1, so a search that went past the nearer project would show up as 1.
TEST(EnclosingProject, ServeAndTheHookUseTheNearestProjectAboveTheWorkingDirectory) {
    // The default store, two levels up.
    ProjectIndex plain;
    add_entities(plain, 1);
    fs::create_directories(plain.project / "django/db");

    // A store that kest.toml names.
    ProjectIndex named;
    add_entities(named, 2);
    fs::create_directories(named.project / "state");
    // With the store moved out of its default place, the store_dir entry written below is what
    // leads to it. That entry is relative to the project, while the case starts in src.
    fs::rename(named.project / ".kest/quillmark", named.project / "state/qm");
    write_file(named.project / "kest.toml", "[quillmark]\nstore_dir = \"state/qm\"\n");
    fs::create_directories(named.project / "src");

    // A project inside another one: the inner store is the nearer.
    ProjectIndex outer;
    add_entities(outer, 1);
    ProjectIndex inner;
    add_entities(inner, 3);
    // From here on the inner project lives under outer.project / "vendor" with its store, and the
    // path in inner.project no longer exists.
    fs::rename(inner.project, outer.project / "vendor");
    fs::create_directories(outer.project / "vendor/lib");

    struct Case {
        const char* name;
        fs::path cwd;
        std::int64_t entities;
    };
    const Case cases[] = {
        {"the default store", plain.project / "django/db", 1},
        {"the project directory itself", plain.project, 1},
        {"a store kest.toml names", named.project / "src", 2},
        {"the nearer of two projects", outer.project / "vendor/lib", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served = serve_in(c.cwd);
        EXPECT_THAT(served.instructions, ::testing::StartsWith("Quillmark is a code-archaeology server:"));
        EXPECT_EQ(served.entity_count, c.entities);
        // The hook states the same count as text, so one expected number checks both commands.
        EXPECT_THAT(hook_in(c.cwd), ::testing::StartsWith("Quillmark index: " + std::to_string(c.entities) +
                                                          " entities (incl. 0 subsystems), 0 findings.\n"));
    }
}

TEST(EnclosingProject, WithNoStoreAboveOrAnExplicitPathTheWorkingDirectoryIsTheProject) {
    // This case needs every directory above the temporary one to be free of a store, since the
    // search climbs to the root.
    TempDir bare;
    fs::create_directories(bare / "a/b");
    ProjectIndex project;
    // The parent of src does hold a store, so the second case would find it if an explicit path
    // were searched upwards too.
    fs::create_directories(project.project / "src");

    struct Case {
        const char* name;
        fs::path cwd;
        std::vector<std::string> path_args;
    };
    const Case cases[] = {
        {"no store up to the root", bare / "a/b", {}},
        {"--path . below a project", project.project / "src", {"--path", "."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served served = serve_in(c.cwd, c.path_args);
        EXPECT_THAT(served.instructions, ::testing::StartsWith("\u26a0 NO INDEX. "));
        EXPECT_THAT(served.instructions, HasSubstr("Run `quillmark install --path .` then `quillmark analyze .`"));
        EXPECT_EQ(served.entity_count, std::nullopt);
        EXPECT_EQ(hook_in(c.cwd, c.path_args), "Quillmark: no index at ./.kest/quillmark/quillmark.db. Run `quillmark "
                                               "install --path .` then `quillmark analyze .`.\n");
        // Checked after both commands have run: neither may create a store directory where it
        // found none.
        EXPECT_FALSE(fs::exists(c.cwd / ".kest"));
    }
}

} // namespace
} // namespace quillmark::testing
