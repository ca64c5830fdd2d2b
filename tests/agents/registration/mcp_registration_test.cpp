/*
 * Checks how the quillmark server entry in .mcp.json is classified by check_mcp_json and written
 * by upsert_mcp_json. The table test runs check, upsert, check and upsert again on each file, so
 * it covers the status on both sides of a write and shows that repeating the write does nothing.
 * An entry whose command is some other program is left alone and is not an error. Wrong JSON
 * shapes and symlinks are errors, and the file stays as it was.
 */
#include "agents/registration/mcp_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "support/temp_dir.h"

namespace quillmark::agents {
namespace {

using base::Json;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// The test binary is not named quillmark, so the registered command is the bare name.
TEST(McpRegistration, CommandOfAnotherExecutableIsTheBareName) { EXPECT_EQ(mcp_server_command(), "quillmark"); }

// The last path component decides, with a trailing slash and an .exe ending ignored and case
// respected. So "bin/quillmark/" matches, while "quillmark/.." ends in ".." and "/" has no name at
// all.
TEST(McpRegistration, ProgramCommandTest) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"quillmark", true},      {"/usr/bin/quillmark", true}, {"C/quillmark.exe", true}, {"bin/quillmark/", true},
        {"quillmark-wrap", false}, {"Quillmark", false},        {"", false},               {"/", false},
        {"quillmark/..", false},  {"npx", false},
    };
    for (const auto& [command, expected] : cases) EXPECT_EQ(is_quillmark_command(command), expected) << command;
}

struct RegistrationCase {
    std::string name;
    // Empty means that no file is created, which differs from the "blank" case, where a file of
    // white space exists.
    std::string before;
    // The result expected from the first upsert. It also picks the final check: rewritten args
    // when true, the untouched original text when false.
    bool writes;
    McpJsonStatus status_before;
    McpJsonStatus status_after;
};

// Status and writing are separate questions. Args of ["serve",1] count as Present, yet the upsert
// still brings them back to ["serve"]; an npx entry is never Present, yet nothing is written.
TEST(McpRegistration, UpsertAndCheck) {
    const std::vector<RegistrationCase> cases = {
        {"absent", "", true, McpJsonStatus::Missing, McpJsonStatus::Present},
        {"blank", "  \n", true, McpJsonStatus::Missing, McpJsonStatus::Present},
        {"another installation", R"({"mcpServers":{"quillmark":{"command":"/opt/quillmark","args":["serve"]}}})", true,
         McpJsonStatus::Stale, McpJsonStatus::Present},
        {"another program's entry is left wholly alone",
         R"({"mcpServers":{"quillmark":{"command":"npx","args":["-y","quillmark","serve"]}}})", false,
         McpJsonStatus::UnrecognizedCommand, McpJsonStatus::UnrecognizedCommand},
        {"extra non-string arg is current yet rewritten",
         R"({"mcpServers":{"quillmark":{"command":"quillmark","args":["serve",1]}}})", true, McpJsonStatus::Present,
         McpJsonStatus::Present},
        {"entry not an object", R"({"mcpServers":{"quillmark":3}})", true, McpJsonStatus::Stale,
         McpJsonStatus::Present},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (!c.before.empty()) write_file(dir / ".mcp.json", c.before);
        EXPECT_EQ(check_mcp_json(dir.path()), c.status_before) << c.name;
        auto wrote = upsert_mcp_json(dir.path());
        ASSERT_TRUE(wrote.ok()) << c.name << ": " << wrote.error().joined();
        EXPECT_EQ(*wrote, c.writes) << c.name;
        EXPECT_EQ(check_mcp_json(dir.path()), c.status_after) << c.name;
        // The second call must return false in the foreign-command case as well, where the first
        // one wrote nothing either.
        auto again = upsert_mcp_json(dir.path());
        ASSERT_TRUE(again.ok());
        EXPECT_FALSE(*again) << c.name;
        if (c.writes)
            EXPECT_EQ((*base::parse_json(read_file(dir / ".mcp.json")))["mcpServers"]["quillmark"]["args"],
                      Json::array({"serve"}))
                << c.name;
        else
            EXPECT_EQ(read_file(dir / ".mcp.json"), c.before) << c.name;
    }
}

TEST(McpRegistration, NewFileHoldsOnlyTheSortedEntry) {
    TempDir dir;
    ASSERT_TRUE(upsert_mcp_json(dir.path()).ok());
    // Compared as text to fix the layout: sorted keys, two-space indent, an empty env object and a
    // final newline.
    EXPECT_EQ(read_file(dir / ".mcp.json"), "{\n  \"mcpServers\": {\n    \"quillmark\": {\n      \"args\": [\n        "
                                            "\"serve\"\n      ],\n      \"command\": \"quillmark\",\n      \"env\": {},\n"
                                            "      \"type\": \"stdio\"\n    }\n  }\n}\n");
    EXPECT_EQ(registered_mcp_command(dir.path()), "quillmark");
}

// Both texts are valid JSON, so the refusal is about shape. The message has to name the file, give
// the reason and say that nothing was changed.
TEST(McpRegistration, WrongShapesAreRefusedUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1,2]", "top-level JSON is not an object"},
        {R"({"mcpServers":"x"})", "`mcpServers` is present but is not an object"},
    };
    for (const auto& [text, why] : cases) {
        TempDir dir;
        write_file(dir / ".mcp.json", text);
        auto wrote = upsert_mcp_json(dir.path());
        ASSERT_FALSE(wrote.ok()) << text;
        EXPECT_EQ(wrote.error().message(), "refusing to rewrite " + (dir / ".mcp.json").string() + ": " + why +
                                               " (the file is preserved unchanged). Fix or remove it, then re-run.");
        EXPECT_EQ(read_file(dir / ".mcp.json"), text);
        EXPECT_EQ(check_mcp_json(dir.path()), McpJsonStatus::Unparseable);
    }
}

TEST(McpRegistration, SymlinkIsRefusedNotReplaced) {
    TempDir dir;
    // The target holds an acceptable empty object, so the link is the only reason left for
    // refusing.
    write_file(dir / "real.json", "{}");
    // The target is relative and resolves beside the link. Even a link that stays inside the
    // project is refused here, unlike one at quillmark.yaml, which install_bindings writes
    // through.
    std::filesystem::create_symlink("real.json", dir / ".mcp.json");
    auto wrote = upsert_mcp_json(dir.path());
    ASSERT_FALSE(wrote.ok());
    EXPECT_TRUE(wrote.error().message().starts_with("refusing to rewrite " + (dir / ".mcp.json").string() +
                                                    ": it is a symlink (the file is preserved unchanged)."));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".mcp.json"));
    EXPECT_EQ(read_file(dir / "real.json"), "{}");
}

} // namespace
} // namespace quillmark::agents
