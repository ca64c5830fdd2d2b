// The help of every command node, in both forms, pinned by golden files under
// tests/fixtures/cli/help/. Set QUILLMARK_UPDATE_GOLDEN=1 to rewrite them from the tree.
#include "cli/command_line/command_line.h"
#include "cli/command_line/command_tree.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include "test_paths.h"

namespace quillmark::cli {
namespace {

namespace fs = std::filesystem;

const fs::path kGoldenDir = fs::path(QUILLMARK_FIXTURES_DIR) / "cli" / "help";

// The root is the node with empty names; the other nodes carry the words a user types after the
// program name, in order.
struct Node {
    std::vector<std::string> names; // below the root
};

// Walks the tree depth first and records a parent before its children. The names are passed by
// value, so each call owns the path to its node and the path below it can grow without touching
// the caller's.
void collect(const args::CommandSpec& spec, std::vector<std::string> names, std::vector<Node>& out) {
    out.push_back(Node{names});
    for (const auto& child : spec.subcommands) {
        // A new copy for each child keeps siblings apart; pushing onto names itself would put the
        // second child below the first.
        auto below = names;
        below.push_back(child.name);
        collect(child, below, out);
    }
}

std::vector<Node> all_nodes() {
    std::vector<Node> out;
    collect(cli_command(), {}, out);
    return out;
}

// Joins the path with underscores, so {"config", "llm"} in the "long" form gives
// quillmark_config_llm.long.txt, and the root gives quillmark.long.txt.
std::string golden_name(const Node& node, std::string_view form) {
    std::string name = "quillmark";
    for (const auto& n : node.names) name += "_" + n;
    return name + "." + std::string(form) + ".txt";
}

args::EarlyExit printed(std::vector<std::string> args) {
    args.insert(args.begin(), "quillmark");
    ParseOutcome outcome = parse_command_line(args);
    if (auto* exit = std::get_if<args::EarlyExit>(&outcome)) return *exit;
    // Words that parse into a command never print help. This record stands out in a comparison,
    // and its status of -1 and stderr flag also fail the checks in EveryNodeInBothForms.
    return args::EarlyExit{"<parsed to a record>", true, -1};
}

bool updating() {
    const char* v = std::getenv("QUILLMARK_UPDATE_GOLDEN");
    // The value has to be exactly "1"; "0", "true" or an empty value leaves the tests comparing.
    return v != nullptr && std::string_view(v) == "1";
}

void compare_or_update(const std::string& file, const std::string& actual) {
    const fs::path path = kGoldenDir / file;
    if (updating()) {
        fs::create_directories(kGoldenDir);
        quillmark::testing::write_file(path, actual);
        return;
    }
    // ASSERT leaves this helper only, so the caller's loop goes on and one run names every missing
    // file.
    ASSERT_TRUE(fs::exists(path)) << file << " is missing; run with QUILLMARK_UPDATE_GOLDEN=1";
    EXPECT_EQ(quillmark::testing::read_file(path), actual) << file;
}

TEST(HelpGolden, EveryNodeInBothForms) {
    for (const Node& node : all_nodes()) {
        for (const auto& [flag, form] : {std::pair{"-h", "short"}, std::pair{"--help", "long"}}) {
            auto args = node.names;
            args.push_back(flag);
            const args::EarlyExit out = printed(args);
            EXPECT_EQ(out.status, 0) << golden_name(node, form);
            EXPECT_FALSE(out.to_stderr) << golden_name(node, form);
            compare_or_update(golden_name(node, form), out.text);
        }
    }
}

TEST(HelpGolden, HelpSubcommandOwnHelp) {
    const args::EarlyExit out = printed({"help", "help"});
    EXPECT_EQ(out.status, 0);
    // This name is written by hand here and in the expected set of NoStaleGoldenFiles, so the two
    // have to change together.
    compare_or_update("quillmark_help.long.txt", out.text);
}

TEST(HelpGolden, NoStaleGoldenFiles) {
    // An update writes files but removes none, so the golden file of a dropped command stays on
    // disk until the next ordinary run reports it here.
    if (updating()) GTEST_SKIP() << "rewriting";
    std::set<std::string> expected{"quillmark_help.long.txt"};
    for (const Node& node : all_nodes()) {
        expected.insert(golden_name(node, "short"));
        expected.insert(golden_name(node, "long"));
    }
    for (const auto& entry : fs::directory_iterator(kGoldenDir))
        EXPECT_TRUE(expected.count(entry.path().filename().string())) << "stale: " << entry.path();
}

TEST(HelpGolden, HelpSubcommandPrintsTheLongHelpOfTheNamedNode) {
    for (const Node& node : all_nodes()) {
        auto long_form = node.names;
        long_form.push_back("--help");
        // "quillmark help a b" and "quillmark a help b" both name node a b.
        auto via_root = node.names;
        via_root.insert(via_root.begin(), "help");
        EXPECT_EQ(printed(via_root).text, printed(long_form).text) << golden_name(node, "long");
        // With a single name the parent is the root, and this form would equal via_root. For
        // {"config", "llm", "set"} it gives "config llm help set", against "help config llm set"
        // above.
        if (node.names.size() >= 2) {
            auto via_parent = node.names;
            via_parent.insert(via_parent.end() - 1, "help");
            EXPECT_EQ(printed(via_parent).text, printed(long_form).text) << golden_name(node, "long");
        }
    }
}

TEST(HelpGolden, NodesWithoutLongAboutPrintTheSameTextInBothForms) {
    for (const Node& node : all_nodes()) {
        // The walk below moves a pointer through this copy, so the copy has to stay alive for the
        // whole loop body.
        const args::CommandSpec root = cli_command();
        const args::CommandSpec* spec = &root;
        for (const auto& n : node.names) spec = spec->find_subcommand(n);
        if (spec->has_long_help()) continue;
        auto short_form = node.names;
        short_form.push_back("-h");
        auto long_form = node.names;
        long_form.push_back("--help");
        EXPECT_EQ(printed(short_form).text, printed(long_form).text) << golden_name(node, "short");
    }
}

TEST(HelpGolden, VersionOnTheRootOnly) {
    for (const char* flag : {"--version", "-V"}) {
        const args::EarlyExit out = printed({flag});
        EXPECT_EQ(out.text, "quillmark 1.2.0\n");
        EXPECT_EQ(out.status, 0);
        EXPECT_FALSE(out.to_stderr);
    }
}

TEST(HelpGolden, HiddenArgumentsAreLeftOut) {
    const std::string analyze = printed({"analyze", "--help"}).text;
    EXPECT_EQ(analyze.find("--run-id"), std::string::npos);
    EXPECT_EQ(analyze.find("--progress-file"), std::string::npos);
    // A visible option has to be found as well, since an empty help text would pass the two checks
    // above.
    EXPECT_NE(analyze.find("--resume <RUN_ID>"), std::string::npos);
    EXPECT_EQ(printed({"install", "--help"}).text.find("--codex-config"), std::string::npos);
}

} // namespace
} // namespace quillmark::cli
