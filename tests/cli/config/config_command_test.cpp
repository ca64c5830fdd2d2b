// The `config` handler below the parser: its own refusal order for conflicting flags, and the
// semantic search report's sidecar state, provider availability and next action.
#include "cli/config/config_command.h"
#include "cli/config/config_command_reports.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/support/scoped_env.h"
#include "storage/embeddings/embeddings.h"
#include "support/temp_dir.h"

namespace quillmark::cli::config {
namespace {

namespace fs = std::filesystem;
namespace cfg = quillmark::config;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// An accepted command turns into "<ok>", so a refusal that did not happen shows up as a plain text
// mismatch against the expected message.
std::string failure(const base::Result<int>& result) { return result.ok() ? "<ok>" : result.error().message(); }

TEST(ConfigHandler, RefusesConflictingPairsInItsOwnOrder) {
    TempDir dir;
    auto llm = [&](LlmSetArgs args) {
        // Points the command at the temporary directory, so one that is wrongly accepted has its
        // effect there and is caught by the is_empty check at the end.
        args.path = dir.path();
        return failure(run_config_command(ConfigCommand{LlmCommand{args}}));
    };
    auto semantic = [&](SemanticSetArgs args) {
        args.path = dir.path();
        return failure(run_config_command(ConfigCommand{SemanticCommand{args}}));
    };
    const std::string unknown_llm =
        "unknown LLM provider bogus; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, claude_cli, "
        "claude_sidecar";
    // Each call with two faults shows which is checked first: enable against disable, then the
    // provider name, then the live pair, then the write tools pair. Here the bogus provider goes
    // unmentioned because the first pair is already refused.
    EXPECT_EQ(llm({.enable = true, .disable = true, .provider = "bogus"}), "--enable conflicts with --disable");
    EXPECT_EQ(llm({.allow_live = true, .disallow_live = true, .provider = "bogus"}), unknown_llm);
    EXPECT_EQ(llm({.allow_live = true, .disallow_live = true, .enable_write_tools = true, .disable_write_tools = true}),
              "--allow-live conflicts with --disallow-live");
    EXPECT_EQ(llm({.enable_write_tools = true, .disable_write_tools = true}),
              "--enable-write-tools conflicts with --disable-write-tools");
    EXPECT_EQ(semantic({.enable = true, .disable = true, .provider = "bogus"}), "--enable conflicts with --disable");
    // Designated initializers have to follow the order of declaration, so provider stands before
    // allow_live here and after it in LlmSetArgs. The order of the checks is the same for both.
    EXPECT_EQ(semantic({.provider = "bogus", .allow_live = true, .disallow_live = true}),
              "unknown semantic search provider bogus; expected one of: api, openai, openai_api, local_openai, local, "
              "openai_local");
    EXPECT_EQ(semantic({.allow_live = true, .disallow_live = true}), "--allow-live conflicts with --disallow-live");
    // None of the refusals above may leave a file behind, so they have to come before anything is
    // written.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The value after a report line's label, or "<missing>".
std::string line_value(const std::string& report, const std::string& label) {
    // The newline in front ties the label to the start of a line, so the same words inside another
    // line do not match. A caller therefore needs a newline before the first line too. With
    // "\nLive:   yes\n" and "Live:", at goes from 0 to 6, then past the spaces to 9, and the
    // newline at 12 ends the value "yes".
    size_t at = report.find("\n" + label);
    if (at == std::string::npos) return "<missing>";
    at += 1 + label.size();
    at = report.find_first_not_of(' ', at);
    return report.substr(at, report.find('\n', at) - at);
}

// Empty is a database without vectors, while NoTable is a file of zero bytes. The report has to
// tell them apart: the first counts 0, the second fails at the count.
enum class Sidecar { Missing, Empty, TwoVectors, NoTable, NotADatabase, Fifo, Directory };

// Returns void because gtest's ASSERT macros need that; a failed one leaves this helper but not
// the test that called it.
void make_sidecar(const fs::path& project, Sidecar kind) {
    if (kind == Sidecar::Missing) return;
    fs::path file = storage::embeddings::embeddings_db_path(project);
    fs::create_directories(file.parent_path());
    if (kind == Sidecar::NoTable) return write_file(file, "");
    if (kind == Sidecar::NotADatabase) return write_file(file, std::string(4096, 'x'));
    // Opening a FIFO to read normally blocks until a writer appears, so a report that tried to
    // open this one would hang instead of failing.
    if (kind == Sidecar::Fifo) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        return;
    }
    if (kind == Sidecar::Directory) {
        fs::create_directories(file);
        return;
    }
    auto conn = storage::embeddings::open_embeddings_db(project);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    // Empty stops here, with the database created by the open above and nothing stored in it.
    if (kind != Sidecar::TwoVectors) return;
    const float v[] = {1.0f};
    // Two different ids give two rows, which is the "2" expected in the table.
    for (const char* id : {"a", "b"}) ASSERT_TRUE(storage::embeddings::upsert_embedding(*conn, id, "h", "m", v, 1, 0.0, "t").ok());
}

TEST(ConfigHandler, SemanticReportFollowsSettingsKeyAndSidecar) {
    struct Case {
        std::string name;
        cfg::SemanticSearchConfig semantic;
        std::optional<std::string> key; // EMBED_KEY's value
        Sidecar sidecar;
        // "<count>" and "<open>" stand for messages that end in the sidecar's path. The path
        // changes with each temporary directory, so the loop fills it in.
        std::string vectors;
        std::string available;
        std::string next;
    };
    const std::string reconnect =
        "reconnect/restart `quillmark serve` after config changes; semantic search can use the sidecar";
    const std::string populate = "run `quillmark analyze` to populate semantic embeddings";
    auto local = [](std::string endpoint) {
        cfg::SemanticSearchConfig s;
        s.enabled = true;
        s.provider = cfg::SemanticProviderKind::LocalOpenai;
        s.endpoint_url = std::move(endpoint);
        s.api_key_env = "EMBED_KEY";
        return s;
    };
    // Sets no provider, so these cases run with the default one of SemanticSearchConfig.
    auto api = [](bool allow) {
        cfg::SemanticSearchConfig s;
        s.enabled = true;
        s.allow_live_provider = allow;
        s.api_key_env = "EMBED_KEY";
        return s;
    };
    // All but the enabled flag is in order here, with live calls allowed, a key and two vectors,
    // so the flag alone has to decide both availability and the next action.
    cfg::SemanticSearchConfig disabled = api(true);
    disabled.enabled = false;
    // For the hosted provider the next action follows a fixed order: enable the search, allow live
    // calls, export the key, fill the sidecar, and only then reconnect. The blank key with a
    // missing sidecar shows the key coming before the sidecar. The state of the sidecar never
    // changes availability: the last four cases have no usable vectors and still report "true". A
    // local provider needs no key, but its endpoint must not be a routable address such as
    // 10.0.0.5.
    const std::vector<Case> cases = {
        {"disabled", disabled, "k", Sidecar::TwoVectors, "2", "false", "enable semantic search, then run `quillmark analyze`"},
        {"local, no sidecar", local("http://127.0.0.1:11434/v1"), std::nullopt, Sidecar::Missing, "absent", "true",
         "start the local embeddings server at http://127.0.0.1:11434/v1, then run `quillmark analyze`"},
        {"local with vectors", local("http://localhost:8080/v1"), std::nullopt, Sidecar::TwoVectors, "2", "true", reconnect},
        {"local, routable endpoint", local("http://10.0.0.5:11434/v1"), std::nullopt, Sidecar::Empty, "0", "false",
         "start the local embeddings server at http://10.0.0.5:11434/v1, then run `quillmark analyze`"},
        {"api without live calls", api(false), "k", Sidecar::TwoVectors, "2", "false",
         "set semantic_search.allow_live_provider: true for hosted API calls"},
        {"api without a key", api(true), std::nullopt, Sidecar::TwoVectors, "2", "false", "export $EMBED_KEY before analyzing"},
        {"api with a blank key", api(true), " \t", Sidecar::Missing, "absent", "false", "export $EMBED_KEY before analyzing"},
        {"api, empty sidecar", api(true), "k", Sidecar::Empty, "0", "true", populate},
        {"api with vectors", api(true), "k", Sidecar::TwoVectors, "2", "true", reconnect},
        {"api, sidecar without table", api(true), "k", Sidecar::NoTable, "<count>", "true", populate},
        {"api, sidecar not a database", api(true), "k", Sidecar::NotADatabase, "<open>", "true", populate},
        {"a FIFO is not opened", api(true), "k", Sidecar::Fifo, "<open>", "true", populate},
        {"a directory is not opened", api(true), "k", Sidecar::Directory, "<open>", "true", populate},
    };
    for (const auto& c : cases) {
        TempDir dir;
        make_sidecar(dir.path(), c.sidecar);
        cfg::testing::ScopedEnv env;
        // The variable is set or removed in each case, so a value from the shell that runs the
        // tests cannot decide the outcome.
        if (c.key) env.set("EMBED_KEY", *c.key);
        else env.unset("EMBED_KEY");
        cfg::McpConfig config;
        config.semantic_search = c.semantic;
        // The newline lets line_value find a label on the first line of the report.
        std::string report = "\n";
        print_semantic_status(dir.path(), config, report);
        std::string sidecar = storage::embeddings::embeddings_db_path(dir.path()).string();
        std::string vectors = c.vectors == "<count>" ? "unavailable \u2014 count vectors in " + sidecar
                              : c.vectors == "<open>" ? "unavailable \u2014 open " + sidecar
                                                      : c.vectors;
        EXPECT_EQ(line_value(report, "Sidecar vectors:"), vectors) << c.name;
        EXPECT_EQ(line_value(report, "Provider available:"), c.available) << c.name;
        EXPECT_EQ(line_value(report, "Next action:"), c.next) << c.name;
        // A key of only blanks counts as unset, as it does for availability.
        EXPECT_EQ(line_value(report, "API key env:"),
                  std::string("EMBED_KEY (") + (c.key && *c.key != " \t" ? "set" : "unset") + ")")
            << c.name;
        EXPECT_EQ(line_value(report, "Embeddings sidecar:"), sidecar) << c.name;
    }
}

TEST(ConfigHandler, CheckStopsBeforeTheSemanticReportOnAPostureError) {
    TempDir dir;
    // Live calls are allowed but the key is removed below, and that contradiction is the posture
    // error.
    write_file(dir / "quillmark.yaml", "llm_policy:\n  enabled: true\n  allow_live_provider: true\n");
    cfg::testing::ScopedEnv env;
    env.unset("OPENROUTER_API_KEY");
    std::string out;
    auto status = print_config_check(dir.path(), std::nullopt, out);
    ASSERT_TRUE(status.ok()) << status.error().message();
    // A failed check is a normal result holding 1, not an error, so status.ok() alone does not say
    // that the configuration passed.
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(out.find("Semantic enabled:"), std::string::npos);
    // Only the key changes between the two runs, so the move from 1 to 0 comes from it.
    env.set("OPENROUTER_API_KEY", "secret");
    // Clears the first report so that the checks below read the second one only.
    out.clear();
    EXPECT_EQ(*print_config_check(dir.path(), std::nullopt, out), 0);
    EXPECT_EQ(line_value("\n" + out, "Live:"), "yes \u2014 entity_summary_get will dispatch to the provider");
    // The report may say that a key is set but must never print its value.
    EXPECT_EQ(out.find("secret"), std::string::npos);
}

} // namespace
} // namespace quillmark::cli::config
