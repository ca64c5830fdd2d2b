// Command lines that are usage errors: the message, the usage line shown with it, and the
// status; and the commands that need a subcommand and print their help on standard error.
#include "cli/command_line/command_line.h"

#include <gtest/gtest.h>

#include "cli/support/joined_args.h"

namespace quillmark::cli {
namespace {

// Feeds faulty, incomplete and help-seeking argument lists to parse_command_line and checks the
// EarlyExit that comes back: its text, its stream and its status. Most failures are rows of one
// table, each an ErrorCase whose message and usage are joined into the full expected report.
// early_exit runs a row by putting the program name in front and unwrapping the outcome, so a test
// sees the same type even when the parse unexpectedly succeeds. The remaining tests cover what a
// table row cannot express: a different program name, the precedence of help over errors, and help
// text reached by different routes.
struct ErrorCase {
    // The program name is left out because early_exit adds it; a row that included it would pass
    // "quillmark" to the parser as a subcommand.
    std::vector<std::string> args; // after the program name
    // May span several lines. A tip, a list of missing arguments or the possible values belong
    // here, since the expected report puts the blank line and the usage directly after this
    // string.
    std::string message;           // after "error: "
    // Belongs to the deepest command reached before the error. For example, analyze --version
    // shows the analyze usage, while db --version stops at "quillmark db <COMMAND>".
    std::string usage;             // after "Usage: "
};

// Builds the table afresh on each call. Rows are parsed independently, so their order carries no
// meaning and the groups are there for reading. Reports are compared as whole strings, so a change
// of wording, spacing or placeholder in the parser has to be matched here. In rows with raw bytes,
// a \x escape takes as many hex digits as follow it: "x\xffy" works because y is not one, whereas
// a letter from a to f there would be absorbed into the escape.
std::vector<ErrorCase> error_cases() {
    // Usage lines shared by several rows are named once. Angle brackets mark something that must
    // be given, square brackets something optional.
    const std::string llm_set = "quillmark config llm set [OPTIONS]";
    const std::string semantic_set = "quillmark config semantic set [OPTIONS]";
    const std::string analyze = "quillmark analyze [OPTIONS] [PATH]";
    // A required option is spelled out after [OPTIONS], so --scope-level appears here although it
    // is not a positional.
    const std::string create = "quillmark guidance create [OPTIONS] --scope-level <LEVEL>";
    const std::string list = "quillmark guidance list [OPTIONS]";
    const std::string backup = "quillmark db backup [OPTIONS] <OUTPUT>";
    // Builds the message for a value that was read but refused. For example, invalid("-1", "--days
    // <N>", digit) gives "invalid value '-1' for '--days <N>': invalid digit found in string". The
    // --format rows are written out in full instead, because their list of possible values follows
    // on a new line and not after a colon.
    const auto invalid = [](std::string value, std::string arg, std::string reason) {
        return "invalid value '" + value + "' for '" + arg + "': " + reason;
    };
    // Expected for text that is not a plain decimal number: a hex prefix, a fraction, an exponent,
    // a leading space, a lone plus sign. "-1" belongs here too, which shows that the word after
    // --days or --dimensions is taken as its value even when it starts with a dash.
    const std::string digit = "invalid digit found in string";
    // The rows using this depend on the width of the option. For --days, 4294967296 is 2^32, one
    // past the 32-bit maximum; for --dimensions, 18446744073709551616 is 2^64, one past the 64-bit
    // maximum.
    const std::string large = "number too large to fit in target type";
    // Expected both for a separate empty argument, as in --dimensions "", and for nothing after
    // the equals sign, as in --timeout-seconds=. Path options given an empty value get a different
    // message, saying that a value is required.
    const std::string empty = "cannot parse integer from empty string";
    // In a conflict the argument that came later is named first: --disable --enable reports that
    // '--enable' cannot be used with '--disable', and swapping the arguments swaps the names.
    // Bytes that are not UTF-8 are shown as U+FFFD, written here as \xef\xbf\xbd, so the expected
    // text differs from the argument that was passed.
    return {
        // conflicts, in either order
        {{"config", "llm", "set", "--disable", "--enable"}, "the argument '--enable' cannot be used with '--disable'", llm_set},
        {{"config", "llm", "set", "--enable", "--disable"}, "the argument '--disable' cannot be used with '--enable'", llm_set},
        {{"config", "llm", "set", "--allow-live", "--disallow-live"},
         "the argument '--disallow-live' cannot be used with '--allow-live'", llm_set},
        {{"config", "llm", "set", "--disable-write-tools", "--enable-write-tools"},
         "the argument '--enable-write-tools' cannot be used with '--disable-write-tools'", llm_set},
        {{"config", "semantic", "set", "--disallow-live", "--allow-live"},
         "the argument '--allow-live' cannot be used with '--disallow-live'", semantic_set},
        {{"config", "semantic", "set", "--enable", "--disable"},
         "the argument '--disable' cannot be used with '--enable'", semantic_set},
        {{"analyze", "--resume", "a", "--run-id", "b"},
         "the argument '--run-id <RUN_ID>' cannot be used with '--resume <RUN_ID>'", analyze},
        {{"analyze", "--run-id", "b", "--resume", "a"},
         "the argument '--resume <RUN_ID>' cannot be used with '--run-id <RUN_ID>'", analyze},
        // requirements and required arguments
        {{"analyze", "--confirm-allow-unredacted-secrets", "ack-risk-noted-x"},
         "the following required arguments were not provided:\n  --allow-unredacted-secrets", analyze},
        {{"db", "backup"}, "the following required arguments were not provided:\n  <OUTPUT>", backup},
        {{"db", "backup", "--force"}, "the following required arguments were not provided:\n  <OUTPUT>", backup},
        {{"sarif", "import"}, "the following required arguments were not provided:\n  <FILE>",
         "quillmark sarif import [OPTIONS] <FILE>"},
        {{"guidance", "create"}, "the following required arguments were not provided:\n  --scope-level <LEVEL>", create},
        {{"guidance", "edit"}, "the following required arguments were not provided:\n  <ID>",
         "quillmark guidance edit [OPTIONS] <ID>"},
        {{"guidance", "show"}, "the following required arguments were not provided:\n  <ID>",
         "quillmark guidance show [OPTIONS] <ID>"},
        {{"guidance", "delete"}, "the following required arguments were not provided:\n  <ID>",
         "quillmark guidance delete [OPTIONS] <ID>"},
        {{"guidance", "promote", "--config", "c.yaml"},
         "the following required arguments were not provided:\n  <OBSERVATION_ID>",
         "quillmark guidance promote [OPTIONS] <OBSERVATION_ID>"},
        {{"guidance", "export"}, "the following required arguments were not provided:\n  --to <TO>",
         "quillmark guidance export [OPTIONS] --to <TO>"},
        {{"guidance", "import"}, "the following required arguments were not provided:\n  <DIR>",
         "quillmark guidance import [OPTIONS] <DIR>"},
        // surplus positionals and unknown arguments
        {{"guidance", "export", "out"}, "unexpected argument 'out' found", "quillmark guidance export [OPTIONS] --to <TO>"},
        {{"guidance", "delete", "a", "b"}, "unexpected argument 'b' found", "quillmark guidance delete [OPTIONS] <ID>"},
        {{"analyze", "a", "b"}, "unexpected argument 'b' found", analyze},
        {{"config", "llm", "set", "extra"}, "unexpected argument 'extra' found", llm_set},
        {{"analyze", "--version"}, "unexpected argument '--version' found", analyze},
        {{"analyze", "-V"}, "unexpected argument '-V' found", analyze},
        {{"db", "--version"}, "unexpected argument '--version' found", "quillmark db <COMMAND>"},
        {{"config", "llm", "status", "--enable"}, "unexpected argument '--enable' found",
         "quillmark config llm status [OPTIONS]"},
        {{"config", "semantic", "set", "--enable-write-tools"},
         "unexpected argument '--enable-write-tools' found\n\n  tip: a similar argument exists: '--enable'",
         semantic_set},
        {{"config", "semantic", "set", "--codex-model", "x"}, "unexpected argument '--codex-model' found", semantic_set},
        {{"install", "--bogus=1"}, "unexpected argument '--bogus' found", "quillmark install [OPTIONS]"},
        {{"install", "-f"}, "unexpected argument '-f' found", "quillmark install [OPTIONS]"},
        {{"install", "--force=yes"}, "unexpected value 'yes' for '--force' found; no more were expected",
         "quillmark install [OPTIONS]"},
        {{"--bogus"}, "unexpected argument '--bogus' found", "quillmark <COMMAND>"},
        // mistyped names: the nearest visible one is offered; hidden options never are
        {{"anlyze"}, "unrecognized subcommand 'anlyze'\n\n  tip: a similar subcommand exists: 'analyze'",
         "quillmark <COMMAND>"},
        {{"db", "chekpoint"}, "unrecognized subcommand 'chekpoint'\n\n  tip: a similar subcommand exists: 'checkpoint'",
         "quillmark db <COMMAND>"},
        {{"frobnicate"}, "unrecognized subcommand 'frobnicate'", "quillmark <COMMAND>"},
        {{"analyze", "--jsn"}, "unexpected argument '--jsn' found\n\n  tip: a similar argument exists: '--json'", analyze},
        {{"doctor", "--paht", "x"}, "unexpected argument '--paht' found\n\n  tip: a similar argument exists: '--path'",
         "quillmark doctor [OPTIONS]"},
        {{"analyze", "--progress-fil"}, "unexpected argument '--progress-fil' found", analyze},
        {{"install", "--hepl"}, "unexpected argument '--hepl' found\n\n  tip: a similar argument exists: '--help'",
         "quillmark install [OPTIONS]"},
        // used more than once
        {{"guidance", "create", "--scope-level", "m", "--pinned", "--pinned"},
         "the argument '--pinned' cannot be used multiple times", create},
        {{"guidance", "create", "--scope-level", "m", "--name", "a", "--name", "b"},
         "the argument '--name <NAME>' cannot be used multiple times", create},
        {{"config", "llm", "set", "--model-id", "a", "--model-id=b"},
         "the argument '--model-id <MODEL>' cannot be used multiple times", llm_set},
        {{"config", "semantic", "set", "--enable", "--enable"}, "the argument '--enable' cannot be used multiple times",
         semantic_set},
        {{"db", "backup", "out", "--path", "a", "--path", "b"},
         "the argument '--path <PATH>' cannot be used multiple times", backup},
        // integer values
        {{"guidance", "list", "--days", "4294967296"}, invalid("4294967296", "--days <N>", large), list},
        {{"guidance", "list", "--days", "seven"}, invalid("seven", "--days <N>", digit), list},
        {{"guidance", "list", "--days", "-1"}, invalid("-1", "--days <N>", digit), list},
        {{"config", "semantic", "set", "--dimensions", "0x10"}, invalid("0x10", "--dimensions <DIMENSIONS>", digit),
         semantic_set},
        {{"config", "semantic", "set", "--dimensions", "18446744073709551616"},
         invalid("18446744073709551616", "--dimensions <DIMENSIONS>", large), semantic_set},
        {{"config", "semantic", "set", "--dimensions", "1.5"}, invalid("1.5", "--dimensions <DIMENSIONS>", digit),
         semantic_set},
        {{"config", "semantic", "set", "--dimensions", "1e3"}, invalid("1e3", "--dimensions <DIMENSIONS>", digit),
         semantic_set},
        {{"config", "semantic", "set", "--dimensions", "-1"}, invalid("-1", "--dimensions <DIMENSIONS>", digit),
         semantic_set},
        {{"config", "semantic", "set", "--dimensions", "+"}, invalid("+", "--dimensions <DIMENSIONS>", digit),
         semantic_set},
        {{"config", "semantic", "set", "--dimensions", " 7"}, invalid(" 7", "--dimensions <DIMENSIONS>", digit),
         semantic_set},
        {{"config", "semantic", "set", "--dimensions", ""}, invalid("", "--dimensions <DIMENSIONS>", empty), semantic_set},
        {{"config", "semantic", "set", "--timeout-seconds="}, invalid("", "--timeout-seconds <TIMEOUT_SECONDS>", empty),
         semantic_set},
        {{"config", "semantic", "set", "--session-token-ceiling", "99999999999999999999"},
         invalid("99999999999999999999", "--session-token-ceiling <SESSION_TOKEN_CEILING>", large), semantic_set},
        // choices
        {{"doctor", "--format", "JSON"}, "invalid value 'JSON' for '--format <FORMAT>'\n  [possible values: text, json]",
         "quillmark doctor [OPTIONS]"},
        {{"doctor", "--format=Text"}, "invalid value 'Text' for '--format <FORMAT>'\n  [possible values: text, json]",
         "quillmark doctor [OPTIONS]"},
        {{"doctor", "--format", "x\xffy"},
         "invalid value 'x\xef\xbf\xbdy' for '--format <FORMAT>'\n  [possible values: text, json]",
         "quillmark doctor [OPTIONS]"},
        // empty and missing values
        {{"db", "backup", "out", "--path", ""}, "a value is required for '--path <PATH>' but none was supplied", backup},
        {{"db", "backup", "out", "--path="}, "a value is required for '--path <PATH>' but none was supplied", backup},
        {{"db", "backup", ""}, "a value is required for '<OUTPUT>' but none was supplied", backup},
        {{"analyze", ""}, "a value is required for '[PATH]' but none was supplied", analyze},
        {{"config", "llm", "status", "--config", ""}, "a value is required for '--config <CONFIG>' but none was supplied",
         "quillmark config llm status [OPTIONS]"},
        {{"guidance", "create", "--scope-level"},
         "a value is required for '--scope-level <LEVEL>' but none was supplied", create},
        // text that is not UTF-8
        {{"guidance", "show", "a\xff"}, "invalid value 'a\xef\xbf\xbd' for '<ID>': the value is not valid UTF-8",
         "quillmark guidance show [OPTIONS] <ID>"},
        {{"config", "llm", "set", "--provider", "\xc3"},
         "invalid value '\xef\xbf\xbd' for '--provider <PROVIDER>': the value is not valid UTF-8", llm_set},
        // subcommands
        {{"bogus"}, "unrecognized subcommand 'bogus'", "quillmark <COMMAND>"},
        {{"db", "restore"}, "unrecognized subcommand 'restore'", "quillmark db <COMMAND>"},
        {{"config", "llm", "get"}, "unrecognized subcommand 'get'\n\n  tip: a similar subcommand exists: 'set'",
         "quillmark config llm <COMMAND>"},
        {{"db", "--"}, "'quillmark db' requires a subcommand but one was not provided\n  [subcommands: backup, checkpoint, help]",
         "quillmark db <COMMAND>"},
        {{"--", "install"}, "unexpected argument 'install' found", "quillmark <COMMAND>"},
        {{"help", "bogus"}, "unrecognized subcommand 'bogus'", "quillmark help [COMMAND]..."},
        {{"db", "help", "backup", "extra"}, "unrecognized subcommand 'extra'", "quillmark db help [COMMAND]..."},
        {{"help", "--bogus"}, "unexpected argument '--bogus' found", "quillmark help [COMMAND]..."},
    };
}

using quillmark::testing::joined_args;

// Takes the list by value, so adding the program name leaves the caller's row unchanged for the
// failure messages that print it afterwards.
args::EarlyExit early_exit(std::vector<std::string> args) {
    // The parser treats the first element as the program and derives the name in the usage line
    // from it. Without this, the first real argument would be taken for the program.
    args.insert(args.begin(), "quillmark");
    ParseOutcome outcome = parse_command_line(args);
    // Returns a copy, because the pointer refers into the local outcome, which ends with this
    // function.
    if (auto* exit = std::get_if<args::EarlyExit>(&outcome)) return *exit;
    // Stands for a command line that parsed when it should not have. The status -1 equals neither
    // 0 nor 2, so the caller's status check fails and the text shows why, instead of std::get
    // throwing and ending a table loop early.
    return args::EarlyExit{"<parsed to a record>", false, -1};
}

// Spells out one complete report as a literal. The table test assembles its expected text from
// pieces, so this is the place where the blank lines, the two-space indent of a missing argument
// and the final newline can be read as they appear.
TEST(CommandLineErrors, ReportLayout) {
    EXPECT_EQ(early_exit({"db", "backup"}).text,
              "error: the following required arguments were not provided:\n"
              "  <OUTPUT>\n"
              "\n"
              "Usage: quillmark db backup [OPTIONS] <OUTPUT>\n"
              "\n"
              "For more information, try '--help'.\n");
}

TEST(CommandLineErrors, EachCommandLineIsAUsageError) {
    // The loop keeps the returned vector alive until it ends, so the reference to each row stays
    // valid.
    for (const ErrorCase& c : error_cases()) {
        const args::EarlyExit out = early_exit(c.args);
        // These checks do not stop the test, so one run reports each failing row, and the joined
        // arguments identify which row it was.
        EXPECT_EQ(out.status, 2) << joined_args(c.args);
        EXPECT_TRUE(out.to_stderr) << joined_args(c.args);
        // Compares the whole text and does not search in it, so an extra tip or a missing one
        // fails as well. For db restore it expects "error: unrecognized subcommand 'restore'", a
        // blank line, "Usage: quillmark db <COMMAND>", another blank line and the closing hint.
        EXPECT_EQ(out.text, "error: " + c.message + "\n\nUsage: " + c.usage + "\n\nFor more information, try '--help'.\n")
            << joined_args(c.args);
    }
}

TEST(CommandLineErrors, UsageShowsTheFileNameOfTheProgram) {
    // Calls the parser directly because early_exit fixes the program name. The directories are
    // dropped, so "/opt/tools/bin/qm" appears as qm.
    ParseOutcome outcome = parse_command_line({"/opt/tools/bin/qm", "db", "backup"});
    // Refers into outcome, which must therefore stay in scope. If the command line had parsed,
    // std::get would throw and the test would fail here.
    const auto& out = std::get<args::EarlyExit>(outcome);
    // The newlines at both ends pin a complete line, so a leftover directory before qm would not
    // match.
    EXPECT_NE(out.text.find("\nUsage: qm db backup [OPTIONS] <OUTPUT>\n"), std::string::npos) << out.text;
    // Help is built for a successful exit and not for an error, so the name is checked on that
    // route too, this time with a relative path.
    ParseOutcome help = parse_command_line({"./qm", "-h"});
    EXPECT_NE(std::get<args::EarlyExit>(help).text.find("Usage: qm <COMMAND>\n"), std::string::npos);
}

TEST(CommandLineErrors, HelpWinsOnlyWhenItComesBeforeTheError) {
    // Both conflicting options stand before --help, yet help is given. A conflict is therefore
    // reported later than the point at which --help is seen, and moving that check into the
    // reading of arguments would break this.
    const args::EarlyExit help_first = early_exit({"config", "llm", "set", "--enable", "--disable", "--help"});
    EXPECT_EQ(help_first.status, 0);
    EXPECT_EQ(help_first.text, early_exit({"config", "llm", "set", "-h"}).text);
    // An unknown option, by contrast, ends the parse where it is met, so the --help behind it has
    // no effect.
    EXPECT_EQ(early_exit({"config", "llm", "set", "--bogus", "--help"}).status, 2);
    // Missing required arguments are checked after every argument is read.
    EXPECT_EQ(early_exit({"db", "backup", "--help"}).status, 0);
}

TEST(CommandLineErrors, NodesNeedingASubcommandPrintTheirHelpOnStandardError) {
    // The empty list is the bare program name. The nested entries check that the rule also holds
    // one level down, at config llm and config semantic.
    const std::vector<std::vector<std::string>> nodes = {
        {}, {"hook"}, {"db"}, {"guidance"}, {"config"}, {"config", "llm"}, {"config", "semantic"}, {"sarif"}};
    for (const auto& node : nodes) {
        const args::EarlyExit out = early_exit(node);
        // A copy, since node is a reference to a const row and the plain list is still needed for
        // the failure messages.
        auto short_help = node;
        short_help.push_back("-h");
        EXPECT_EQ(out.status, 2) << joined_args(node);
        EXPECT_TRUE(out.to_stderr) << joined_args(node);
        // The text must equal what -h prints for the same node; the stream and the status above
        // are what mark it as an error.
        EXPECT_EQ(out.text, early_exit(short_help).text) << joined_args(node);
    }
    const std::string root = early_exit({}).text;
    // Start of the next search. It moves forward with each hit, so the loop checks the order of
    // the commands in the help and not just their presence.
    std::size_t at = 0;
    for (const char* name : {"install", "analyze", "serve", "hook", "db", "guidance", "config", "doctor", "sarif", "help"}) {
        // The newline, the two spaces and the trailing space match a whole name at the start of an
        // entry, so the same word inside a description does not count.
        const std::size_t found = root.find("\n  " + std::string(name) + " ", at);
        // Must stop the test: npos + 1 wraps round to 0, and the following search would start
        // again from the top and lose the order check.
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
    }
}

TEST(CommandLineErrors, HelpAndVersionGoToStandardOutput) {
    // Covers the option forms and the help subcommand, at the root, with a path to a nested
    // command, and inside db. The vector type is written out because nested braces alone give the
    // loop no type to deduce.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--version"}, {"-V"}, {"help"}, {"help", "db", "backup"}, {"db", "help"}}) {
        const args::EarlyExit out = early_exit(args);
        EXPECT_EQ(out.status, 0) << joined_args(args);
        EXPECT_FALSE(out.to_stderr) << joined_args(args);
    }
    // The subcommand and the option must give identical text, here at the root and below for a
    // nested node.
    EXPECT_EQ(early_exit({"help"}).text, early_exit({"--help"}).text);
    EXPECT_EQ(early_exit({"db", "help"}).text, early_exit({"db", "--help"}).text);
}

} // namespace
} // namespace quillmark::cli
