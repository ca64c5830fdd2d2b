/*
 * Exercises the SessionStart hook kept in a project's .claude/settings.json. The command text is
 * built for a project root, the check compares it with the commands in the file, and the merge
 * brings the file to exactly one current hook. Tests write settings, check, merge and check again,
 * comparing whole files so that foreign hooks, events and keys are seen to survive. Input of the
 * wrong shape, or a settings directory that leads out of the project, must end in a refusal with
 * nothing written.
 */
#include "agents/registration/hook_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "support/temp_dir.h"

namespace quillmark::agents {
namespace {

namespace fs = std::filesystem;
using base::Json;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// These three build the nesting of the settings file from the inside out: a hook goes into a
// group's `hooks` array, and groups go into the `SessionStart` array.
Json hook(const std::string& command) { return Json{{"type", "command"}, {"command", command}}; }
Json group(std::vector<Json> hooks) { return Json{{"hooks", hooks}}; }
Json settings(std::vector<Json> groups) { return Json{{"hooks", {{"SessionStart", groups}}}}; }

// Inside single quotes a shell knows no escapes, so the apostrophe closes the quotes, adds an
// escaped one and opens them again: it's becomes it'\''s. The root is made canonical first, while
// an empty root gives an empty quoted word.
TEST(HookSettings, CommandQuotesTheCanonicalRoot) {
    TempDir dir;
    fs::create_directories(dir / "it's here");
    std::string canonical = fs::canonical(dir.path()).string();
    EXPECT_EQ(session_start_command(dir / "it's here"),
              "quillmark hook session-start --path '" + canonical + "/it'\\''s here'");
    EXPECT_EQ(session_start_command(""), "quillmark hook session-start --path ''");
}

// A plain path stays bare; one with a blank is put in quotes, or the shell would run `/opt/my`
// with the rest as an argument.
TEST(HookSettings, CommandNamesTheProgramAsOneShellWord) {
    EXPECT_EQ(session_start_command("", "/usr/local/bin/quillmark"),
              "/usr/local/bin/quillmark hook session-start --path ''");
    EXPECT_EQ(session_start_command("", "/opt/my tools/quillmark"),
              "'/opt/my tools/quillmark' hook session-start --path ''");
}

// A hook of ours in any of its forms is found, so a merge leaves exactly one, current.
TEST(HookSettings, EveryFormOfOurHookIsRecognised) {
    TempDir dir;
    const std::string ours = session_start_command(dir.path());
    // The program may be a bare name, a path or a quoted path with a blank in it. What the forms
    // share is the program's last path component and the arguments after it.
    const std::vector<std::string> forms = {
        "quillmark hook session-start --path '/elsewhere'",
        "/old/prefix/bin/quillmark hook session-start --path '/elsewhere'",
        "'/old prefix/bin/quillmark' hook session-start --path '/elsewhere'",
    };
    for (const auto& form : forms) {
        // The second group mentions quillmark but does not run it, so it must not be counted as
        // ours in the list checked below.
        write_file(dir / ".claude" / "settings.json",
                   base::dump_compact(settings({group({hook(form)}), group({hook("echo quillmark")})})));
        // The command is recognised but names another root, so it is Stale and not Missing.
        EXPECT_EQ(check_session_start_hook(dir.path()), HookStatus::Stale) << form;
        ASSERT_TRUE(merge_session_start_hook(dir.path()).ok()) << form;
        EXPECT_EQ(find_session_start_commands(base::parse_json(read_file(dir / ".claude" / "settings.json")).value()),
                  std::vector<std::string>{ours})
            << form;
    }
}

TEST(HookSettings, MergeAndCheck) {
    TempDir dir;
    const std::string ours = session_start_command(dir.path());
    const std::string elsewhere = "quillmark hook session-start --path '/elsewhere'";
    const Json foreign = hook("echo hi");
    struct Case {
        std::string name;
        std::optional<Json> before;
        HookStatus status_before;
        Json after;
    };
    // A hook for another root has only its command replaced, so its timeout of 5 stays. With
    // several copies the first keeps the place: of three groups, the second held nothing but a
    // copy and disappears, while the third loses its copy and keeps the foreign hook, which leaves
    // two.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, HookStatus::Missing, settings({group({hook(ours)})})},
        {"foreign groups and events stay",
         Json{{"hooks", {{"Stop", Json::array({1})}, {"SessionStart", {group({foreign})}}}}, {"model", "x"}},
         HookStatus::Missing,
         Json{{"hooks", {{"Stop", Json::array({1})}, {"SessionStart", {group({foreign}), group({hook(ours)})}}}},
              {"model", "x"}}},
        {"another project's hook is rewritten in place",
         settings({group({foreign, Json{{"type", "command"}, {"command", elsewhere}, {"timeout", 5}}})}),
         HookStatus::Stale,
         settings({group({foreign, Json{{"type", "command"}, {"command", ours}, {"timeout", 5}}})})},
        {"copies are folded into the first", settings({group({hook(ours)}), group({hook(elsewhere)}),
                                                       group({foreign, hook(elsewhere)})}),
         HookStatus::Stale, settings({group({hook(ours)}), group({foreign})})},
    };
    for (const auto& c : cases) {
        // The directory is shared by the cases, and the first one needs it to have no settings at
        // all.
        fs::remove_all(dir / ".claude");
        if (c.before) write_file(dir / ".claude" / "settings.json", base::dump_compact(*c.before));
        EXPECT_EQ(check_session_start_hook(dir.path()), c.status_before) << c.name;
        auto wrote = merge_session_start_hook(dir.path());
        ASSERT_TRUE(wrote.ok()) << c.name << ": " << wrote.error().joined();
        EXPECT_TRUE(*wrote) << c.name;
        // A byte comparison, so the merge must keep the order of the keys, indent by two and end
        // with a line feed.
        EXPECT_EQ(read_file(dir / ".claude" / "settings.json"), base::dump_pretty(c.after, 2) + "\n") << c.name;
        EXPECT_EQ(check_session_start_hook(dir.path()), HookStatus::Present) << c.name;
        auto again = merge_session_start_hook(dir.path());
        ASSERT_TRUE(again.ok());
        // False means that nothing was written: a file that is already current is left alone.
        EXPECT_FALSE(*again) << c.name;
    }
}

TEST(HookSettings, WrongShapesAreRefusedUnchanged) {
    // Each text is valid JSON but has the wrong type at one level, and the refusal names that
    // level.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[]", "top-level JSON is not an object"},
        {R"({"hooks":"x"})", "`hooks` is present but is not an object"},
        {R"({"hooks":{"SessionStart":{}}})", "`hooks.SessionStart` is present but is not an array"},
    };
    for (const auto& [text, why] : cases) {
        TempDir dir;
        fs::path file = dir / ".claude" / "settings.json";
        write_file(file, text);
        auto wrote = merge_session_start_hook(dir.path());
        ASSERT_FALSE(wrote.ok()) << text;
        EXPECT_EQ(wrote.error().message(), "refusing to rewrite " + file.string() + ": " + why +
                                               " (the file is preserved unchanged). Fix or remove it, then re-run.");
        // The compact text is still there, so the file was not even reformatted.
        EXPECT_EQ(read_file(file), text);
        // The JSON parses, so the check sees a file without our hook and says Missing; Unparseable
        // is kept for text that is not JSON, as below.
        EXPECT_EQ(check_session_start_hook(dir.path()), HookStatus::Missing) << text;
    }
    TempDir dir;
    write_file(dir / ".claude" / "settings.json", "{not json");
    EXPECT_EQ(check_session_start_hook(dir.path()), HookStatus::Unparseable);
}

TEST(HookSettings, SettingsDirectoryLeadingOutsideIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "root");
    fs::create_symlink(dir / "outside", dir / "root" / ".claude");
    // The refusal quotes the path under this root, so symlinks above it are resolved first and the
    // only link left in play is `.claude`.
    fs::path root = fs::canonical(dir / "root");
    auto wrote = merge_session_start_hook(root);
    ASSERT_FALSE(wrote.ok());
    EXPECT_TRUE(wrote.error().message().starts_with("refusing to write " + (root / ".claude").string()))
        << wrote.error().message();
    // Refused before anything was made: neither the settings file nor a temporary one may be left
    // in the link's target.
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

} // namespace
} // namespace quillmark::agents
