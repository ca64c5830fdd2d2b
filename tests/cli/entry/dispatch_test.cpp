/*
 * Runs real command lines through the parser and checks two decisions taken on the parsed command
 * before it is carried out. The first is how far the user has gone in allowing unredacted secrets
 * during analyze. The second is whether a .env file is loaded for the command, tested together
 * with the words that name it. Both are table driven and share parse(), so a change to the parser
 * can fail these tests as well.
 */
#include "cli/command_line/command_line.h"
#include "cli/commands/analyze_gate.h"
#include "cli/entry/dispatch.h"

#include <gtest/gtest.h>

namespace quillmark::cli {
namespace {

Cli parse(std::vector<std::string> words) {
    words.insert(words.begin(), "quillmark");
    auto outcome = parse_command_line(words);
    if (auto* early = std::get_if<args::EarlyExit>(&outcome)) ADD_FAILURE() << early->text;
    // After an early exit the variant holds no Cli, so this throws and ends the test, with the
    // parser's text already recorded as a failure.
    return std::get<Cli>(std::move(outcome));
}

TEST(AnalyzeGate, OverrideModes) {
    using secrets::SecretOverrideMode;
    struct Case {
        std::vector<std::string> args;
        std::optional<SecretOverrideMode> mode;
    };
    // The flag alone only asks for confirmation. The token has to match exactly: another case, a
    // leading space or an empty value gives no mode at all, which is different from Disallowed.
    const std::vector<Case> cases = {
        {{"analyze"}, SecretOverrideMode::Disallowed},
        {{"analyze", "--allow-unredacted-secrets"}, SecretOverrideMode::PendingConfirmation},
        {{"analyze", "--allow-unredacted-secrets", "--confirm-allow-unredacted-secrets", "ack-risk-noted-x"},
         SecretOverrideMode::ConfirmedByToken},
        {{"analyze", "--allow-unredacted-secrets", "--confirm-allow-unredacted-secrets", "ACK-RISK-NOTED-X"}, std::nullopt},
        {{"analyze", "--allow-unredacted-secrets", "--confirm-allow-unredacted-secrets", " ack-risk-noted-x"}, std::nullopt},
        {{"analyze", "--allow-unredacted-secrets", "--confirm-allow-unredacted-secrets", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        Cli cli = parse(c.args);
        EXPECT_EQ(secret_override_mode(std::get<AnalyzeArgs>(cli.command)), c.mode) << c.args.back();
    }
}

TEST(Dispatch, DotenvIsSkippedForAnalyzeAndInteractiveGuidance) {
    struct Case {
        std::vector<std::string> args;
        bool loads;
        std::string words;
    };
    // Only analyze, guidance create and guidance edit skip the file. The words cover the command
    // and its subcommands but no arguments, so "guidance show core:guidance:x" gives "guidance
    // show".
    const std::vector<Case> cases = {
        {{"analyze"}, false, "analyze"},
        {{"guidance", "create", "--scope-level", "module"}, false, "guidance create"},
        {{"guidance", "edit", "core:guidance:x"}, false, "guidance edit"},
        {{"guidance", "show", "core:guidance:x"}, true, "guidance show"},
        {{"serve"}, true, "serve"},
        {{"db", "checkpoint"}, true, "db checkpoint"},
        {{"config", "semantic", "set"}, true, "config semantic set"},
        {{"hook", "session-start"}, true, "hook session-start"},
        {{"guidance", "list"}, true, "guidance list"},
        {{"guidance", "delete", "core:guidance:x"}, true, "guidance delete"},
        {{"guidance", "promote", "x"}, true, "guidance promote"},
        {{"guidance", "export", "--to", "out"}, true, "guidance export"},
        {{"guidance", "import", "in"}, true, "guidance import"},
        {{"config", "example"}, true, "config example"},
        {{"config", "check"}, true, "config check"},
        {{"config", "llm", "status"}, true, "config llm status"},
        {{"config", "llm", "set"}, true, "config llm set"},
        {{"config", "semantic", "status"}, true, "config semantic status"},
    };
    for (const auto& c : cases) {
        Cli cli = parse(c.args);
        EXPECT_EQ(loads_dotenv(cli.command), c.loads) << c.words;
        EXPECT_EQ(command_words(cli.command), c.words);
    }
}

} // namespace
} // namespace quillmark::cli
