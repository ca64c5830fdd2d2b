// Command lines that parse, and the record each one yields.
#include "cli/command_line/command_line.h"

#include <gtest/gtest.h>

#include <limits>

#include "cli/support/joined_args.h"

namespace quillmark::cli {
namespace {

// Runs argument lists that should parse and compares the resulting Cli with a record written out
// by hand. Each RecordCase pairs the arguments with a Commands value, a variant whose alternatives
// may themselves hold a variant, as with config llm set. The table test goes through these pairs
// after proving that the comparison can tell records apart. The other tests check the order of the
// alternatives in Commands, path bytes that are not UTF-8, and the overload that takes argc and
// argv.
struct RecordCase {
    std::vector<std::string> args; // after the program name
    // Nested commands are wrapped level by level, for example
    // ConfigCommand(LlmCommand(LlmSetArgs{})), so the comparison covers the route taken as well as
    // the fields.
    Commands expected;
};

// Fields that a row does not name keep their defaults, so a row also checks that nothing else was
// set: InstallArgs{} expects each field untouched. Designated initializers must follow the order
// in which the struct declares its fields, which is why some rows list them in a different order
// from the arguments. A new field has to be placed accordingly or the row will not compile.
std::vector<RecordCase> record_cases() {
    // Equal to 18446744073709551615, the largest value --dimensions accepts. The table of errors
    // holds the number one above it, so the two rows together fix the limit from both sides.
    const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    // Numbers are read as decimal with an optional plus sign: "+30" gives 30, and "010" gives 10,
    // not the octal 8. A text option takes the next word whatever it looks like, so --content
    // --pinned stores "--pinned" as content and leaves pinned at its default. A lone "-" is a
    // positional, and after "--" so is "-dir". Repeated --match values are kept in the order
    // given. Free text such as the scope level "nonsense" passes, because the parser does not
    // judge it.
    return {
        // install
        {{"install"}, InstallArgs{}},
        {{"install", "--codex", "--hooks", "--path", "proj"}, InstallArgs{.path = "proj", .codex = true, .hooks = true}},
        {{"install", "--all", "--codex", "--force"}, InstallArgs{.force = true, .codex = true, .all = true}},
        {{"install", "--codex-config", "/tmp/codex.toml"}, InstallArgs{.codex_config = "/tmp/codex.toml"}},
        {{"install", "--claude-code", "--skills", "--codex-skills", "--instructions"},
         InstallArgs{.claude_code = true, .skills = true, .codex_skills = true, .instructions = true}},
        // analyze
        {{"analyze"}, AnalyzeArgs{}},
        {{"analyze", "src", "--json"}, AnalyzeArgs{.options = {.path = "src", .json = true}}},
        {{"analyze", "--json", "src"}, AnalyzeArgs{.options = {.path = "src", .json = true}}},
        {{"analyze", "--resume", "r1"}, AnalyzeArgs{.options = {.resume = "r1"}}},
        {{"analyze", "--run-id", "r2", "--progress-file", "p.json"}, AnalyzeArgs{.options = {.run_id = "r2", .progress_file = "p.json"}}},
        {{"analyze", "--allow-unredacted-secrets", "--confirm-allow-unredacted-secrets", "ACK"},
         AnalyzeArgs{.allow_unredacted_secrets = true, .confirm_allow_unredacted_secrets = "ACK"}},
        {{"analyze", "--confirm-allow-unredacted-secrets=ack", "--allow-unredacted-secrets"},
         AnalyzeArgs{.allow_unredacted_secrets = true, .confirm_allow_unredacted_secrets = "ack"}},
        {{"analyze", "--config", "q.yaml", "--prune-unseen", "--no-sei", "--no-incremental", "--vosel-url", "http://x"},
         AnalyzeArgs{.options = {.config = "q.yaml", .prune_unseen = true, .no_sei = true, .no_incremental = true, .vosel_url = "http://x"}}},
        {{"analyze", "--", "-dir"}, AnalyzeArgs{.options = {.path = "-dir"}}},
        {{"analyze", "-"}, AnalyzeArgs{.options = {.path = "-"}}},
        // serve, hook
        {{"serve"}, ServeArgs{}},
        {{"serve", "--path=/srv/p", "--config", "c.yaml"}, ServeArgs{.path = "/srv/p", .config = "c.yaml"}},
        {{"hook", "session-start"}, HookCommand(SessionStartArgs{})},
        {{"hook", "session-start", "--path", "p"}, HookCommand(SessionStartArgs{.path = "p"})},
        // db
        {{"db", "backup", "out.db", "--force"}, DbCommand(DbBackupArgs{.output = "out.db", .force = true})},
        {{"db", "backup", "--force", "out.db", "--path", "p"},
         DbCommand(DbBackupArgs{.output = "out.db", .path = "p", .force = true})},
        {{"db", "checkpoint"}, DbCommand(DbCheckpointArgs{})},
        // guidance
        {{"guidance", "create", "--scope-level", "module"}, GuidanceCommand(GuidanceCreateArgs{.scope_level = "module"})},
        {{"guidance", "create", "--scope-level", "nonsense", "--match", "path:src/**", "--match", "tag:auth", "--match",
          "nocolon"},
         GuidanceCommand(GuidanceCreateArgs{.match = {"path:src/**", "tag:auth", "nocolon"}, .scope_level = "nonsense"})},
        {{"guidance", "create", "--scope-level=class", "--content", "", "--name=", "--pinned", "--expires", "tomorrow"},
         GuidanceCommand(GuidanceCreateArgs{
             .scope_level = "class", .content = "", .name = "", .pinned = true, .expires = "tomorrow"})},
        {{"guidance", "create", "--scope-level", "module", "--content", "-x"},
         GuidanceCommand(GuidanceCreateArgs{.scope_level = "module", .content = "-x"})},
        {{"guidance", "create", "--scope-level", "module", "--content", "--pinned"},
         GuidanceCommand(GuidanceCreateArgs{.scope_level = "module", .content = "--pinned"})},
        {{"guidance", "edit", "core:guidance:x"}, GuidanceCommand(GuidanceEditArgs{.id = "core:guidance:x"})},
        {{"guidance", "show", "some-id", "--path", "/srv/project"},
         GuidanceCommand(GuidanceShowArgs{.path = "/srv/project", .id = "some-id"})},
        {{"guidance", "show", "--path", "/srv/project", "some-id"},
         GuidanceCommand(GuidanceShowArgs{.path = "/srv/project", .id = "some-id"})},
        {{"guidance", "list"}, GuidanceCommand(GuidanceListArgs{})},
        {{"guidance", "list", "--days", "7"}, GuidanceCommand(GuidanceListArgs{.days = 7})},
        {{"guidance", "list", "--days", "0"}, GuidanceCommand(GuidanceListArgs{.days = 0})},
        {{"guidance", "list", "--days", "4294967295"}, GuidanceCommand(GuidanceListArgs{.days = 4294967295u})},
        {{"guidance", "list", "--expired", "--stale", "--for-entity", "e1"},
         GuidanceCommand(GuidanceListArgs{.for_entity = "e1", .expired = true, .stale = true})},
        {{"guidance", "delete", "a"}, GuidanceCommand(GuidanceDeleteArgs{.id = "a"})},
        {{"guidance", "promote", "OBS-1", "--config", "custom.yaml"},
         GuidanceCommand(GuidancePromoteArgs{.config = "custom.yaml", .observation_id = "OBS-1"})},
        {{"guidance", "promote", "OBS-1"}, GuidanceCommand(GuidancePromoteArgs{.observation_id = "OBS-1"})},
        {{"guidance", "export", "--to", "out"}, GuidanceCommand(GuidanceExportArgs{.to = "out"})},
        {{"guidance", "import", "dir"}, GuidanceCommand(GuidanceImportArgs{.dir = "dir"})},
        // config
        {{"config", "example"}, ConfigCommand(ConfigExampleArgs{})},
        {{"config", "example", "--provider", "Anything Goes"}, ConfigCommand(ConfigExampleArgs{.provider = "Anything Goes"})},
        {{"config", "check", "--config", "c.yaml"}, ConfigCommand(ConfigCheckArgs{.config = "c.yaml"})},
        {{"config", "llm", "status", "--config", "custom.yaml"},
         ConfigCommand(LlmCommand(LlmStatusArgs{.config = "custom.yaml"}))},
        {{"config", "llm", "set"}, ConfigCommand(LlmCommand(LlmSetArgs{}))},
        {{"config", "llm", "set", "--enable", "--disallow-live", "--enable-write-tools"},
         ConfigCommand(LlmCommand(LlmSetArgs{.enable = true, .disallow_live = true, .enable_write_tools = true}))},
        {{"config", "llm", "set", "--disable", "--allow-live", "--disable-write-tools", "--provider", "Codex",
          "--model-id", "", "--codex-model", "default", "--claude-model", "opus", "--openrouter-api-key-env", "OR_KEY",
          "--openrouter-endpoint-url", "not-a-url"},
         ConfigCommand(LlmCommand(LlmSetArgs{.disable = true,
                                             .allow_live = true,
                                             .disable_write_tools = true,
                                             .provider = "Codex",
                                             .model_id = "",
                                             .codex_model = "default",
                                             .claude_model = "opus",
                                             .openrouter_api_key_env = "OR_KEY",
                                             .openrouter_endpoint_url = "not-a-url"}))},
        {{"config", "semantic", "status", "--path", "/srv/project"},
         ConfigCommand(SemanticCommand(SemanticStatusArgs{.path = "/srv/project"}))},
        {{"config", "semantic", "set"}, ConfigCommand(SemanticCommand(SemanticSetArgs{}))},
        {{"config", "semantic", "set", "--dimensions", "768", "--timeout-seconds", "+30", "--session-token-ceiling", "0"},
         ConfigCommand(SemanticCommand(SemanticSetArgs{.dimensions = 768, .timeout_seconds = 30, .session_token_ceiling = 0}))},
        {{"config", "semantic", "set", "--dimensions=+768"}, ConfigCommand(SemanticCommand(SemanticSetArgs{.dimensions = 768}))},
        {{"config", "semantic", "set", "--dimensions", "010"}, ConfigCommand(SemanticCommand(SemanticSetArgs{.dimensions = 10}))},
        {{"config", "semantic", "set", "--dimensions", "18446744073709551615"},
         ConfigCommand(SemanticCommand(SemanticSetArgs{.dimensions = u64_max}))},
        {{"config", "semantic", "set", "--enable", "--disallow-live", "--provider", "local", "--model-id", "m",
          "--endpoint-url", "http://h", "--api-key-env", "EMBED_KEY"},
         ConfigCommand(SemanticCommand(SemanticSetArgs{.enable = true,
                                                       .provider = "local",
                                                       .disallow_live = true,
                                                       .model_id = "m",
                                                       .endpoint_url = "http://h",
                                                       .api_key_env = "EMBED_KEY"}))},
        // doctor, sarif
        {{"doctor"}, DoctorArgs{}},
        {{"doctor", "--format", "json", "--fix"}, DoctorArgs{.fix = true, .format = OutputFormat::Json}},
        {{"doctor", "--format=text"}, DoctorArgs{.format = OutputFormat::Text}},
        {{"sarif", "import", "report.sarif"}, SarifCommand(SarifImportArgs{.file = "report.sarif"})},
        {{"sarif", "import", "--scan-source", "semgrep", "r.sarif", "--path", "p"},
         SarifCommand(SarifImportArgs{.file = "r.sarif", .scan_source = "semgrep", .path = "p"})},
    };
}

using quillmark::testing::joined_args;

TEST(CommandLineRecords, EachCommandLineYieldsItsRecord) {
    // The comparison below sees every field, through every level of variant.
    ASSERT_FALSE(Commands(DoctorArgs{}) == Commands(DoctorArgs{.fix = true}));
    // Goes three variants deep and differs in a single field, set to an empty string on one side
    // and left out on the other. An option given as "" must therefore remain distinct from one not
    // given; otherwise the rows with an empty --model-id or --name would prove nothing.
    ASSERT_FALSE(Commands(ConfigCommand(LlmCommand(LlmSetArgs{}))) ==
                 Commands(ConfigCommand(LlmCommand(LlmSetArgs{.claude_model = ""}))));
    for (const RecordCase& c : record_cases()) {
        // The rows leave out the program name, which the parser expects as the first element.
        std::vector<std::string> argv{"quillmark"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ParseOutcome outcome = parse_command_line(argv);
        // Points into outcome, so it is valid until the end of this pass of the loop.
        const Cli* cli = std::get_if<Cli>(&outcome);
        if (cli == nullptr) {
            // The row was refused. The parser's own report is added to the failure, since it says
            // which argument was at fault.
            ADD_FAILURE() << joined_args(c.args) << ": " << std::get<args::EarlyExit>(outcome).text;
            // Skips the checks that would dereference the null pointer, while the remaining rows
            // still run.
            continue;
        }
        // Checked apart from the full comparison so that a failure tells a wrong command from a
        // right command with a wrong field.
        EXPECT_EQ(cli->command.index(), c.expected.index()) << joined_args(c.args);
        // Compares with == inside EXPECT_TRUE, so a failure does not show the two records; the
        // joined arguments are what lead back to the row.
        EXPECT_TRUE(cli->command == c.expected) << joined_args(c.args);
    }
}

// Ties the position of each alternative in Commands to a fixed order. For example, db checkpoint
// stands at position 4 in the list, so its record must have index 4. Inserting or moving an
// alternative fails this test, and code that picks a command by index would need the same change.
TEST(CommandLineRecords, DispatchIndexFollowsCommandOrder) {
    // Each entry has to parse completely, so groups such as hook and db carry a subcommand, and
    // sarif import is given a file name.
    const std::vector<std::vector<std::string>> in_order = {
        {"install"}, {"analyze"}, {"serve"}, {"hook", "session-start"}, {"db", "checkpoint"},
        {"guidance", "list"}, {"config", "example"}, {"doctor"}, {"sarif", "import", "f"}};
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        std::vector<std::string> argv{"quillmark"};
        argv.insert(argv.end(), in_order[i].begin(), in_order[i].end());
        ParseOutcome outcome = parse_command_line(argv);
        // Stops here on a refused line, because the std::get that follows would throw.
        ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << joined_args(in_order[i]);
        EXPECT_EQ(std::get<Cli>(outcome).command.index(), i);
    }
}

// Paths are treated differently from text: the byte \xff is refused in an id for guidance show,
// but a file name may contain it and must come through unchanged.
TEST(CommandLineRecords, PathValuesKeepBytesThatAreNotUtf8) {
    // The dot ends the \x escape. A hex digit straight after ff would be read as part of it.
    ParseOutcome outcome = parse_command_line({"quillmark", "db", "backup", "out\xff.db"});
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
    // Unwraps two levels, first the Cli and then the db alternative of its command. The result is
    // a reference into outcome, not a copy.
    const auto& db = std::get<DbCommand>(std::get<Cli>(outcome).command);
    // Reads the path in its stored form, so no conversion can hide a changed byte.
    EXPECT_EQ(std::get<DbBackupArgs>(db).output.native(), "out\xff.db");
}

TEST(CommandLineRecords, ArgcArgvOverloadMatchesVector) {
    // The array has no null pointer at its end, so the count of 4 passed below must match its
    // entries, the program name included.
    const char* argv[] = {"/usr/local/bin/quillmark", "doctor", "--format", "json"};
    ParseOutcome outcome = parse_command_line(4, argv);
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome));
    // Compares with a record written out here and not with the result of the vector overload, so a
    // mistake common to both overloads would still be noticed.
    EXPECT_TRUE(std::get<Cli>(outcome).command == Commands(DoctorArgs{.format = OutputFormat::Json}));
}

} // namespace
} // namespace quillmark::cli
