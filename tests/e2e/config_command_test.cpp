// `quillmark config` as a user meets it: the reports, the example file, the edits and their
// refusals, run in a project directory of their own.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// The path is joined from adjacent string literals, so QUILLMARK_FIXTURES_DIR has to be defined as
// a literal.
std::string golden(const std::string& name) { return read_file(QUILLMARK_FIXTURES_DIR "/config/" + name); }

// The environment of every run: none of the variables the reports look at is set.
std::vector<std::pair<std::string, std::optional<std::string>>> quiet_env(
    std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
    // An empty optional stands for a variable that is unset. Without this, a key set on the
    // machine that runs the tests could change what the reports say.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {
        {"OPENAI_API_KEY", std::nullopt}, {"OPENROUTER_API_KEY", std::nullopt}, {"QUILLMARK_LLM_LIVE", std::nullopt}};
    // The extra entries are appended without looking for duplicates, so a name from the list above
    // would appear twice.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// One run of the program in a new temporary directory. Exit status, standard output and standard
// error are all compared in full, so an empty err also demands that nothing is printed there.
struct Case {
    std::string name;
    // The paths are relative to the temporary directory and may name subdirectories, which are
    // created as needed.
    std::vector<std::pair<std::string, std::string>> files; // written before the run
    std::vector<std::string> args;
    int status;
    std::string out; // "@name" reads the golden file `name`
    std::string err;
    // Passed to quiet_env as its extra entries; the default lets a row end at err.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
};

TEST(ConfigCommand, ReportsAndRefusals) {
    // Live calls are switched on while quiet_env keeps the provider variables unset. The check
    // then exits with 1, but its finding is part of the report on standard output and standard
    // error stays empty, unlike the refusals around it.
    const std::string live_openrouter = "llm_policy:\n  enabled: true\n  allow_live_provider: true\n";
    // Positions in the messages point at the offending token: in "    algorithm: kmeans" the value
    // starts at column 16. Provider names must match exactly, so Codex is refused for its capital
    // and openai-local for its hyphen. The rows for a blank model and for zero dimensions start
    // from a file with a comment of its own, so that any rewrite of it would show in the
    // comparison below.
    const std::vector<Case> cases = {
        {"check without a file", {}, {"config", "check"}, 0, "@check_absent.txt", ""},
        {"llm status is check", {}, {"config", "llm", "status"}, 0, "@check_absent.txt", ""},
        {"a --config that does not exist", {}, {"config", "check", "--config", "no/such.yaml"}, 1, "",
         "Error: parse no/such.yaml\n\nCaused by:\n    read MCP config no/such.yaml: No such file or directory (os "
         "error 2)\n"},
        {"what analyze refuses", {{"quillmark.yaml", "analysis:\n  clustering:\n    algorithm: kmeans\n"}},
         {"config", "check"}, 1, "",
         "Error: load analyze config ./quillmark.yaml\n\nCaused by:\n    invalid analyze config: "
         "analysis.clustering.algorithm: unknown variant `kmeans`, expected `leiden` or `weighted_components` at line 3 "
         "column 16\n"},
        {"an unknown format version", {{"quillmark.yaml", "version: 2\n"}}, {"config", "check"}, 1, "",
         "Error: parse ./quillmark.yaml\n\nCaused by:\n    invalid MCP config: version: unknown quillmark.yaml format "
         "version 2; known versions: 1 at line 1 column 10\n"},
        {"every mistake of the file", {{"quillmark.yaml", "serve:\n  mcpp: {}\nintegrations:\n  brindlit: {}\n"}},
         {"config", "check"}, 1, "",
         "Error: parse ./quillmark.yaml\n\nCaused by:\n    invalid MCP config: serve: unknown field `mcpp`, expected "
         "`mcp` or `http` at line 2 column 3\n    integrations: unknown field `brindlit`, expected `brindlet` at line 4 "
         "column 3\n"},
        {"live error ends with status 1", {{"quillmark.yaml", live_openrouter}}, {"config", "check"}, 1,
         "@check_live_error.txt", ""},
        {"a file that does not load", {{"quillmark.yaml", "llm_policy: [x]\n"}}, {"config", "check"}, 1, "",
         "Error: parse ./quillmark.yaml\n\nCaused by:\n    invalid MCP config: llm_policy: invalid type: sequence, "
         "expected struct LlmConfig at line 1 column 13\n"},
        {"sidecar without its table", {{".kest/quillmark/embeddings.db", ""}}, {"config", "semantic", "status"}, 0,
         "@semantic_status_no_table.txt", ""},
        {"llm set creates the file", {}, {"config", "llm", "set", "--provider", "claude_code"}, 0,
         "@llm_set_created.txt", ""},
        {"llm set with nothing to change", {}, {"config", "llm", "set"}, 1, "",
         "Error: no LLM config changes requested\n"},
        {"semantic set with nothing to change", {}, {"config", "semantic", "set", "--path", "."}, 1, "",
         "Error: no semantic search config changes requested\n"},
        {"unknown llm provider", {}, {"config", "llm", "set", "--provider", "Codex"}, 1, "",
         "Error: unknown LLM provider Codex; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, "
         "claude_cli, claude_sidecar\n"},
        {"unknown semantic provider", {}, {"config", "semantic", "set", "--provider", "openai-local"}, 1, "",
         "Error: unknown semantic search provider openai-local; expected one of: api, openai, openai_api, "
         "local_openai, local, openai_local\n"},
        {"blank model", {{"quillmark.yaml", "# mine\nversion: 1\n"}}, {"config", "llm", "set", "--model-id", "   "},
         1, "", "Error: update ./quillmark.yaml\n\nCaused by:\n    invalid MCP config: model_id must not be blank\n"},
        {"zero dimensions", {{"quillmark.yaml", "# mine\nversion: 1\n"}}, {"config", "semantic", "set", "--dimensions", "0"},
         1, "",
         "Error: update ./quillmark.yaml\n\nCaused by:\n    invalid MCP config: dimensions must be greater than zero\n"},
        {"non-loopback local endpoint", {},
         {"config", "semantic", "set", "--enable", "--provider", "local_openai", "--endpoint-url",
          "http://10.0.0.5:11434/v1"},
         1, "",
         "Error: update ./quillmark.yaml\n\nCaused by:\n    QKRN-CONFIG-SEMANTIC-NON-LOOPBACK: "
         "semantic_search.provider=local_openai requires semantic_search.endpoint_url to be http(s) on localhost or "
         "a loopback IP; got http://10.0.0.5:11434/v1\n"},
        {"unknown example provider", {}, {"config", "example", "--provider", "Codex"}, 1, "",
         "Error: unknown --provider Codex: unknown LLM provider Codex; expected one of: openrouter, openrouter_api, "
         "codex_cli, codex_sidecar, claude_cli, claude_sidecar; accepted values match `llm_policy.provider` "
         "(openrouter, codex_cli, claude_cli, recording, and their aliases)\n"},
        {"example", {}, {"config", "example"}, 0, "@example.yaml", ""},
        {"example with the default provider's alias", {}, {"config", "example", "--provider", "openrouter_api"}, 0,
         "@example.yaml", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::pair<std::string, std::string>> before;
        for (const auto& [name, content] : c.files) {
            // Needed for names such as .kest/quillmark/embeddings.db; for quillmark.yaml the
            // parent is the temporary directory, which already exists.
            fs::create_directories((dir / name).parent_path());
            write_file(dir / name, content);
        }
        auto run = run_quillmark(c.args, {.cwd = dir.path(), .env = quiet_env(c.env)});
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        // The leading @ is cut off to get the name of the golden file.
        EXPECT_EQ(run.out, c.out.starts_with("@") ? golden(c.out.substr(1)) : c.out) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        // A refusal leaves every byte as it was and creates nothing.
        if (c.status != 0 || c.args[1] != "llm" || c.args[2] != "set") {
            // Reached by every row except a successful "llm set", which is meant to write. The
            // order of the condition matters: {"config", "check"} has no args[2], and its args[1]
            // already settles the test before that index is read.
            size_t entries = 0;
            for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
                // Directories are not counted, because the setup above creates some for nested
                // names.
                if (entry.is_regular_file()) ++entries;
            }
            EXPECT_EQ(entries, c.files.size()) << c.name;
            // Contents are compared for quillmark.yaml alone; a file such as embeddings.db is
            // covered just by the count.
            for (const auto& [name, content] : c.files)
                if (name == "quillmark.yaml") { EXPECT_EQ(read_file(dir / name), content) << c.name; }
        }
        // The count above would miss a .kest directory without files in it, so a refused run that
        // started with no files is checked for the directory itself.
        if (c.files.empty() && c.status != 0) { EXPECT_FALSE(fs::exists(dir / ".kest")) << c.name; }
    }
}

TEST(ConfigCommand, CheckCreatesNothing) {
    TempDir dir;
    auto run = run_quillmark({"config", "check"}, {.cwd = dir.path(), .env = quiet_env()});
    EXPECT_EQ(run.status, 0);
    // This looks at directories as well as files, which the count in ReportsAndRefusals does not
    // do.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ConfigCommand, LlmSetWritesTheCanonicalProvider) {
    TempDir dir;
    auto run = run_quillmark({"config", "llm", "set", "--provider", "claude_code"}, {.cwd = dir.path(), .env = quiet_env()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The alias claude_code is stored as claude_cli, so the file holds the canonical name
    // whichever spelling was typed. A new file gets the format version and the requested setting,
    // and nothing else.
    EXPECT_EQ(read_file(dir / "quillmark.yaml"), "version: 1\nllm_policy:\n  provider: claude_cli\n");
}

// The example file, then the edit its comments suggest.
TEST(ConfigCommand, SemanticSetOnTheExampleFile) {
    TempDir dir;
    auto example = run_quillmark({"config", "example"}, {.cwd = dir.path()});
    ASSERT_EQ(example.status, 0);
    // The file lies one level below the working directory, so the edit finds it only if --path is
    // honoured.
    fs::create_directories(dir / "project");
    write_file(dir / "project" / "quillmark.yaml", example.out);
    auto run = run_quillmark({"config", "semantic", "set", "--path", "project", "--enable", "--provider", "local_openai"},
                             {.cwd = dir.path(), .env = quiet_env()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, golden("semantic_set_local.txt"));
    // Editing the configuration must not set up the project's data directory as a side effect.
    EXPECT_FALSE(fs::exists(dir / "project" / ".kest"));

    auto recording = run_quillmark({"config", "example", "--provider", "recording"}, {.cwd = dir.path()});
    std::string expected = example.out;
    // "  provider: openrouter" is 22 characters long, so exactly that text is exchanged.
    // Everything else in the example must be the same for either provider. If the text were not
    // found, replace would throw and the test would fail here.
    expected.replace(expected.find("  provider: openrouter"), 22, "  provider: recording");
    EXPECT_EQ(recording.out, expected);
    auto codex = run_quillmark({"config", "example", "--provider", "codex_sidecar"}, {.cwd = dir.path()});
    // The alias codex_sidecar is written as codex_cli, and naming a provider does not enable the
    // policy.
    EXPECT_NE(codex.out.find("llm_policy:\n  enabled: false\n  provider: codex_cli\n"), std::string::npos);
}

TEST(ConfigCommand, CheckPrintsTheHttpApisEffectiveAuthenticationMode) {
    struct Case {
        const char* http; // the serve.http section
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        int status;
        // Matched as a prefix of the report from "HTTP read API:" on. The last row uses this to
        // stop after the dash and leave the wording of the reason open.
        std::string lines;
    };
    const std::string api_on = "HTTP read API:          enabled on the project's loopback port (published to "
                               ".kest/quillmark/ephemeral.port)\n";
    const std::string unset = "HTTP authentication:    none ($KEST_TOKEN is unset: any local process can read the API)\n";
    // The rows fix which setting wins. A disabled API reports no authentication even with a token
    // set, and a token of blanks counts as unset. token_env changes which variable is read, and
    // identity_token_env selects hmac even while KEST_TOKEN holds a token. If the variable it
    // names is unset, the result is an error and not a fall back to no authentication.
    const Case cases[] = {
        {"  http:\n    enabled: false\n", {{"KEST_TOKEN", "tok-secret-1"}}, 0,
         "HTTP read API:          disabled\nHTTP authentication:    none (the HTTP read API is disabled)\n"},
        {"  http:\n    enabled: true\n", {{"KEST_TOKEN", std::nullopt}}, 0, api_on + unset},
        {"  http:\n    enabled: true\n    bind: 127.0.0.1:9555\n", {{"KEST_TOKEN", "  "}}, 0,
         "HTTP read API:          enabled on 127.0.0.1:9555\n" + unset},
        {"  http:\n    enabled: true\n", {{"KEST_TOKEN", "tok-secret-1"}}, 0,
         api_on + "HTTP authentication:    bearer (token in $KEST_TOKEN)\n"},
        {"  http:\n    enabled: true\n    token_env: MY_TOKEN\n", {{"MY_TOKEN", "tok-secret-1"}}, 0,
         api_on + "HTTP authentication:    bearer (token in $MY_TOKEN)\n"},
        {"  http:\n    enabled: true\n    identity_token_env: MY_SECRET\n", {{"MY_SECRET", "hmac-secret-2"}, {"KEST_TOKEN", "tok-secret-1"}}, 0,
         api_on + "HTTP authentication:    hmac (signing secret in $MY_SECRET)\n"},
        // Serve would refuse to start the API: the check fails as it would.
        {"  http:\n    enabled: true\n    identity_token_env: MY_SECRET\n", {{"MY_SECRET", std::nullopt}}, 1,
         api_on + "HTTP authentication:    error \u2014 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.http);
        TempDir dir;
        // Each http text is already indented by two spaces, so it becomes a child of the serve key
        // written here.
        write_file(dir / "quillmark.yaml", std::string("serve:\n") + c.http);
        auto run = run_quillmark({"config", "check"}, {.cwd = dir.path(), .env = quiet_env(c.env)});
        EXPECT_EQ(run.status, c.status) << run.err;
        // The two line breaks require a blank line before the section; at + 2 below skips them, so
        // the comparison starts at the H.
        const std::size_t at = run.out.find("\n\nHTTP read API:");
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_TRUE(run.out.substr(at + 2).starts_with(c.lines)) << run.out.substr(at + 2);
        // The variables are named, their values never shown.
        for (const char* secret : {"tok-secret-1", "hmac-secret-2"}) EXPECT_EQ(run.out.find(secret), std::string::npos);
    }
}

// Every key `quillmark config example` writes, and the HTTP authentication keys before all the
// others, are named in the README's configuration section, with an example of each mode.
TEST(ConfigCommand, TheReadmeNamesEveryConfigurationKey) {
    const std::string readme = read_file(QUILLMARK_SOURCE_DIR "/README.md");
    // The line break before the heading ties the match to the start of a line, so the same words
    // inside a paragraph do not count.
    const std::size_t start = readme.find("\n## Configuration\n");
    ASSERT_NE(start, std::string::npos);
    // The search starts one character later so that it does not find this heading again.
    // Subsections opened by ### stay inside, since the pattern wants a space after two signs. If
    // no heading follows, the length becomes huge and substr stops at the end of the text.
    const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);

    TempDir dir;
    auto example = run_quillmark({"config", "example"}, {.cwd = dir.path()});
    ASSERT_EQ(example.status, 0);
    // These names are checked whatever the example contains; the loop below adds the keys that it
    // writes.
    std::vector<std::string> keys = {"token_env", "identity_token_env", "bind", "allow_non_loopback",
                                     "tarnwick_taint_write", "project", "emit_findings", "prune_unseen_days"};
    std::size_t begin = 0;
    // Reads whole lines up to each line break; text after the last break would not be looked at.
    for (std::size_t end; (end = example.out.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string line = example.out.substr(begin, end - begin);
        const std::size_t key = line.find_first_not_of(' ');
        const std::size_t colon = line.find(':');
        // A blank line has no first character, so that test must come before line[key]. Comments
        // and lines without a colon name no key.
        if (key == std::string::npos || line[key] == '#' || colon == std::string::npos) continue;
        // For "  provider: openrouter" the key starts at 2 and the colon is at 10, which gives the
        // 8 letters of provider. The section above it is dropped, so a name used in two sections
        // is looked up as one.
        keys.push_back(line.substr(key, colon - key));
    }
    for (const auto& key : keys) {
        bool named = false;
        // The characters around the name keep one key from standing in for another:
        // identity_token_env does not count as token_env, because an underscore comes before it,
        // while `serve.http.token_env` does through its dot and closing backquote.
        for (char before : {'`', '.'})
            for (char after : {'`', '.', ','}) named = named || section.find(before + key + after) != std::string::npos;
        EXPECT_TRUE(named) << key;
    }
    const std::size_t auth = section.find("`serve.http.token_env`");
    ASSERT_NE(auth, std::string::npos);
    // The README has to explain authentication before these other settings, so the test compares
    // where each is first mentioned.
    EXPECT_LT(auth, section.find("`serve.mcp.enable_write_tools`"));
    EXPECT_LT(auth, section.find("`allow_live_provider`"));
    // Each mode's example must open its own line, hence the leading line break.
    for (const char* mode : {"\nNo authentication:", "\nBearer:", "\nHmac:"})
        EXPECT_NE(section.find(mode), std::string::npos) << mode;
}

} // namespace
} // namespace quillmark::testing
