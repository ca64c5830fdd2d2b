// The generic parser on small descriptions, the value parsers, and the guards of the record
// extraction (which the tree never triggers, so they are driven with hand-built results).
#include "cli/args/args_parse.h"
#include "cli/command_line/cli_records.h"
#include "cli/command_line/command_tree.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmark::cli {
namespace {

using args::ArgSpec;
using args::CommandSpec;
using args::Matches;
using args::ValueKind;

TEST(ArgsValues, UnsignedIntegers) {
    struct Case {
        std::string text;
        std::uint64_t max;
        std::variant<std::uint64_t, args::IntegerError> expected;
    };
    const std::uint64_t u32 = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t u64 = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {"0", u32, std::uint64_t{0}},
        {"+768", u64, std::uint64_t{768}},
        {"010", u64, std::uint64_t{10}},
        {"4294967295", u32, std::uint64_t{4294967295u}},
        {"4294967296", u32, args::IntegerError::TooLarge},
        {"18446744073709551615", u64, u64},
        {"18446744073709551616", u64, args::IntegerError::TooLarge},
        {"00000000000000000000000000001", u64, std::uint64_t{1}},
        {"", u64, args::IntegerError::Empty},
        {"+", u64, args::IntegerError::InvalidDigit},
        {"++1", u64, args::IntegerError::InvalidDigit},
        {"-0", u64, args::IntegerError::InvalidDigit},
        {"0x10", u64, args::IntegerError::InvalidDigit},
        {"1_000", u64, args::IntegerError::InvalidDigit},
        {"7 ", u64, args::IntegerError::InvalidDigit},
        // Read left to right: the overflow comes before the bad digit at the end.
        {"99999999999999999999x", u64, args::IntegerError::TooLarge},
        {"9x99999999999999999999", u64, args::IntegerError::InvalidDigit},
    };
    for (const Case& c : cases) EXPECT_EQ(args::parse_unsigned(c.text, c.max), c.expected) << "'" << c.text << "'";
}

TEST(ArgsValues, OutputFormatIsExactUnlessTheArgumentIgnoresCase) {
    const ArgSpec format = doctor_format_option();
    EXPECT_EQ(parse_output_format(format, "text").value(), OutputFormat::Text);
    EXPECT_EQ(parse_output_format(format, "json").value(), OutputFormat::Json);
    for (const char* bad : {"JSON", "Json", " json", "", "yaml", "\xff"}) {
        auto r = parse_output_format(format, bad);
        ASSERT_FALSE(r.ok()) << bad;
        const auto* usage = r.error().find<args::UsageError>();
        ASSERT_NE(usage, nullptr);
        EXPECT_EQ(usage->kind, args::UsageErrorKind::InvalidValue);
        EXPECT_NE(usage->text.find("[possible values: text, json]"), std::string::npos);
    }
    ArgSpec folding = format;
    folding.ignore_case = true;
    EXPECT_EQ(parse_output_format(folding, "JSON").value(), OutputFormat::Json);
}

CommandSpec sample_spec() {
    CommandSpec root("tool");
    CommandSpec run("run");
    run.arg(ArgSpec::positional("files", ValueKind::String, "Files").repeat())
        .arg(ArgSpec::flag("fast", "fast", "Fast"))
        .arg(ArgSpec::flag("slow", "slow", "Slow"))
        .arg(ArgSpec::flag("loud", "loud", "Loud"))
        .arg(ArgSpec::flag("quiet", "quiet", "Quiet"));
    run.groups.push_back(args::ArgGroup{"speed", {"fast", "slow"}, false, true});
    run.set_about("Run");
    root.set_about("Tool").subcommand(std::move(run)).require_subcommand();
    return root;
}

args::ParseResult parse_sample(std::vector<std::string> args) {
    args.insert(args.begin(), "tool");
    return args::parse_args(sample_spec(), args);
}

TEST(ArgsParser, RepeatablePositionalAndDoubleDash) {
    auto parsed = parse_sample({"run", "--fast", "a", "--", "--slow", "-b"});
    ASSERT_TRUE(std::holds_alternative<Matches>(parsed));
    const Matches* run = std::get<Matches>(parsed).subcommand();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(args::repeated_strings(*run, "files").value(), (std::vector<std::string>{"a", "--slow", "-b"}));
    EXPECT_TRUE(args::required_value<bool>(*run, "fast").value());
    EXPECT_FALSE(args::required_value<bool>(*run, "slow").value());
}

TEST(ArgsParser, GroupRules) {
    auto both = parse_sample({"run", "--slow", "--fast"});
    ASSERT_TRUE(std::holds_alternative<args::UsageError>(both));
    EXPECT_EQ(std::get<args::UsageError>(both).text, "the argument '--fast' cannot be used with '--slow'");
    auto none = parse_sample({"run", "--loud"});
    ASSERT_TRUE(std::holds_alternative<args::UsageError>(none));
    EXPECT_EQ(std::get<args::UsageError>(none).text,
              "the following required arguments were not provided:\n  <--fast|--slow>");
}

TEST(ArgsParser, TheTreeGroupsEveryGuidanceAndConfigSubcommandWithoutConstraint) {
    const CommandSpec root = cli_command();
    const auto check = [](const CommandSpec& node, const std::string& group) {
        ASSERT_EQ(node.groups.size(), 1u) << node.name;
        EXPECT_EQ(node.groups[0].name, group);
        EXPECT_TRUE(node.groups[0].multiple);
        EXPECT_FALSE(node.groups[0].required);
        std::vector<std::string> ids;
        for (const auto& a : node.args) ids.push_back(a.id);
        EXPECT_EQ(node.groups[0].ids, ids) << node.name;
    };
    const std::vector<std::pair<std::string, std::string>> guidance = {
        {"create", "Create"}, {"edit", "Edit"}, {"show", "Show"}, {"list", "List"},
        {"delete", "Delete"}, {"promote", "Promote"}, {"export", "Export"}, {"import", "Import"}};
    const CommandSpec* g = root.find_subcommand("guidance");
    ASSERT_EQ(g->subcommands.size(), guidance.size());
    for (std::size_t i = 0; i < guidance.size(); ++i) {
        EXPECT_EQ(g->subcommands[i].name, guidance[i].first);
        check(g->subcommands[i], guidance[i].second);
    }
    for (const char* group : {"llm", "semantic"}) {
        const CommandSpec* node = root.find_subcommand("config")->find_subcommand(group);
        check(*node->find_subcommand("status"), "Status");
        check(*node->find_subcommand("set"), "Set");
    }
}

// Extraction guards: a result that the records do not expect.
TEST(RecordExtraction, GuardsAgainstResultsTheTreeNeverYields) {
    const auto message = [](const base::Error& e) { return args::usage_error_of(e).text; };
    Matches empty;
    EXPECT_EQ(message(Cli::from_matches(empty).error()), "a subcommand is required but one was not provided");

    Matches unknown;
    unknown.set_subcommand("bogus", Matches{});
    EXPECT_EQ(message(Cli::from_matches(unknown).error()), "the subcommand 'bogus' wasn't recognized");

    Matches create;
    create.set_default("path", args::Value(std::filesystem::path(".")));
    Matches guidance;
    guidance.set_subcommand("create", std::move(create));
    EXPECT_EQ(message(GuidanceCommand::from_matches(guidance).error()),
              "the following required argument was not provided: scope_level");

    Matches set;
    set.set_default("path", args::Value(std::filesystem::path(".")));
    for (const char* flag : {"enable", "disable", "allow_live"}) set.set_default(flag, args::Value(false));
    Matches llm;
    llm.set_subcommand("set", std::move(set));
    EXPECT_EQ(message(LlmCommand::from_matches(llm).error()),
              "the following required argument was not provided: disallow_live");

    Matches semantic;
    semantic.set_subcommand("get", Matches{});
    EXPECT_EQ(message(SemanticCommand::from_matches(semantic).error()), "the subcommand 'get' wasn't recognized");

    Matches wrong_type;
    wrong_type.set_default("path", args::Value(std::string(".")));
    Matches hook;
    hook.set_subcommand("session-start", std::move(wrong_type));
    auto r = HookCommand::from_matches(hook);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(args::usage_error_of(r.error()).kind, args::UsageErrorKind::Internal);
}

} // namespace
} // namespace quillmark::cli
