/*
 * Checks how install_bindings puts the brindlet settings into quillmark.yaml and the tarnwick
 * server into .mcp.json, and how inspect_bindings judges the result. The tests set up a project in
 * a temporary root, install, and compare what is then on disk. The YAML is written before the
 * JSON, so a refused .mcp.json leaves a new quillmark.yaml behind, while a refused YAML means no
 * .mcp.json appears. A successful install returns true when it wrote something and false when both
 * files were already right.
 */
#include "agents/registration/integration_bindings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "agents/store_init.h"
#include "base/json/json.h"
#include "config/mcp_config/mcp_config_load.h"
#include "config/support/scoped_env.h"
#include "config/ports/preferred_port.h"
#include "support/temp_dir.h"

namespace quillmark::agents {
namespace {

namespace fs = std::filesystem;
using base::Json;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

struct Bindings : ::testing::Test {
    TempDir dir;
    fs::path root;
    config::testing::ScopedEnv env;
    std::string quillmark_url;

    void SetUp() override {
        // The port below is computed from this path, and paths are compared as strings, so a
        // symlinked temporary directory must not give the root a second spelling.
        root = fs::canonical(dir.path());
        // HOME and PATH lead to places without a tarnwick program, so the installed command falls
        // back to the bare name whatever the host machine has.
        env.set("HOME", (root / "home").string());
        env.set("PATH", "/nonexistent");
        quillmark_url = fmt::format("http://127.0.0.1:{}", config::preferred_port(root));
    }
    // Reads the file afresh on each call. It must exist and hold valid JSON, because the parse
    // result is dereferenced unchecked.
    Json mcp() { return *base::parse_json(read_file(root / ".mcp.json")); }
};

TEST_F(Bindings, NewProjectThenNothing) {
    auto wrote = install_bindings(root);
    ASSERT_TRUE(wrote.ok()) << wrote.error().joined();
    EXPECT_TRUE(*wrote);
    // The whole text is compared, which fixes the sorted key order at each level as well as the
    // defaults. Port 8766 appears because this project has no port file.
    EXPECT_EQ(read_file(root / "quillmark.yaml"), "integrations:\n  brindlet:\n    actor: quillmark-mcp\n"
                                                   "    base_url: http://127.0.0.1:8766\n    enabled: true\n"
                                                   "    timeout_seconds: 5\n    token_env: KEST_FEDERATION_TOKEN\n"
                                                   "serve:\n  http:\n    enabled: true\n    tarnwick_taint_write: true\n"
                                                   "version: 1\n");
    Json expected = {{"mcpServers",
                      {{"tarnwick",
                        {{"type", "stdio"},
                         {"command", "tarnwick"},
                         {"args", {"mcp", "--root", ".", "--quillmark-url", quillmark_url}}}}}}};
    EXPECT_EQ(mcp(), expected);
    EXPECT_EQ(inspect_bindings(root), BindingsStatus::Current);
    auto again = install_bindings(root);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
}

TEST_F(Bindings, UserValuesStayAndStaleOnesGo) {
    // One value of each kind: a real actor to keep, a token_env of only spaces that counts as
    // unset and gets the default, and an unrelated key that must survive.
    write_file(root / "quillmark.yaml", "# mine\nintegrations:\n  brindlet:\n    actor: alice\n    token_env: '  '\n"
                                        "serve:\n  http:\n    bind: 127.0.0.1:9111\nextra: [1, 2]\n");
    ASSERT_TRUE(install_bindings(root).ok());
    std::string yaml = read_file(root / "quillmark.yaml");
    // The comment is lost because the YAML is written out again from its parsed values.
    EXPECT_EQ(yaml.find("# mine"), std::string::npos);
    EXPECT_NE(yaml.find("actor: alice"), std::string::npos);
    EXPECT_NE(yaml.find("token_env: KEST_FEDERATION_TOKEN"), std::string::npos);
    // The bind to port 9111 is dropped as stale, whereas the bind to 9200 in the second half is
    // kept as the user's own.
    EXPECT_EQ(yaml.find("bind:"), std::string::npos);
    // Keys come out sorted, so `extra` precedes `integrations` and must be the very first text.
    EXPECT_TRUE(yaml.starts_with("extra:")) << yaml;

    write_file(root / "quillmark.yaml", "serve:\n  http:\n    bind: 127.0.0.1:9200\n");
    ASSERT_TRUE(install_bindings(root).ok());
    EXPECT_NE(read_file(root / "quillmark.yaml").find("bind: 127.0.0.1:9200"), std::string::npos);
    EXPECT_EQ(inspect_bindings(root), BindingsStatus::Current);
}

TEST_F(Bindings, TrackerPortFileAndPinnedUrl) {
    // The newline after the number must not reach the URL: 9876 replaces the default 8766 in
    // base_url.
    write_file(root / ".kest/brindlet/ephemeral.port", "9876\n");
    // The old tarnwick entry mixes things to replace (command, env, the bare args) with one to
    // keep, the pinned --brindlet-url. The quillmark entry beside it is not for this installer to
    // touch.
    write_file(root / ".mcp.json", R"({"mcpServers":{"tarnwick":{"command":"t","env":{"A":"1"},)"
                                   R"("args":["mcp","--brindlet-url","http://pinned:1"]},"quillmark":{"x":1}}})");
    EXPECT_EQ(inspect_bindings(root), BindingsStatus::MissingOrStale);
    ASSERT_TRUE(install_bindings(root).ok());
    EXPECT_NE(read_file(root / "quillmark.yaml").find("base_url: http://127.0.0.1:9876"), std::string::npos);
    Json entry = mcp()["mcpServers"]["tarnwick"];
    EXPECT_FALSE(entry.contains("env"));
    // The standard arguments are rebuilt in full and the pinned pair is appended after them.
    EXPECT_EQ(entry["args"], Json({"mcp", "--root", ".", "--quillmark-url", quillmark_url, "--brindlet-url",
                                   "http://pinned:1"}));
    EXPECT_EQ(mcp()["mcpServers"]["quillmark"], Json({{"x", 1}}));
    EXPECT_EQ(inspect_bindings(root), BindingsStatus::Current);
}

TEST_F(Bindings, TaintToolCommandLookup) {
    write_file(root / "bin" / "tarnwick", "");
    // PATH holds an empty entry, a relative one and an absolute one; the expected answer is the
    // full path under the absolute one.
    env.set("PATH", std::string(":bin:") + (root / "bin").string());
    EXPECT_EQ(tarnwick_command(), (root / "bin" / "tarnwick").string());
    // PATH still has a match here, so this shows that .local/bin under HOME is preferred, and that
    // the .exe name is accepted too.
    write_file(root / "home" / ".local/bin/tarnwick.exe", "");
    EXPECT_EQ(tarnwick_command(), (root / "home" / ".local/bin/tarnwick.exe").string());
}

TEST_F(Bindings, RefusalsAndWhatTheyLeave) {
    // A key without a value is null in YAML, not an empty mapping, and is refused rather than
    // filled in.
    write_file(root / "quillmark.yaml", "integrations:\n");
    auto wrote = install_bindings(root);
    ASSERT_FALSE(wrote.ok());
    EXPECT_EQ(wrote.error().message(), "YAML key `integrations` exists but is not a mapping");
    EXPECT_EQ(read_file(root / "quillmark.yaml"), "integrations:\n");
    EXPECT_FALSE(fs::exists(root / ".mcp.json"));

    // With the YAML gone its step succeeds, and the failure comes from .mcp.json afterwards. The
    // new quillmark.yaml is not rolled back.
    fs::remove(root / "quillmark.yaml");
    write_file(root / ".mcp.json", R"({"mcpServers":[]})");
    wrote = install_bindings(root);
    ASSERT_FALSE(wrote.ok());
    EXPECT_EQ(wrote.error().message(),
              "refusing to rewrite " + (root / ".mcp.json").string() + ": `mcpServers` is present but is not an object");
    EXPECT_TRUE(fs::exists(root / "quillmark.yaml"));
    EXPECT_EQ(read_file(root / ".mcp.json"), R"({"mcpServers":[]})");
    // Valid JSON of the wrong shape is reported as Unparseable too, not as MissingOrStale.
    EXPECT_EQ(inspect_bindings(root), BindingsStatus::Unparseable);
}

TEST_F(Bindings, TemplateAlreadyHoldsTheBindings) {
    std::string text = template_with_bindings(binding_urls(root));
    write_file(root / "quillmark.yaml", text);
    // The template must also be accepted by the config reader, not merely match what the installer
    // looks for.
    auto loaded = config::parse_mcp_config(text);
    ASSERT_TRUE(loaded.ok()) << loaded.error().joined();
    EXPECT_TRUE(loaded->integrations.brindlet.enabled);
    // This call still has .mcp.json to create, so only its success is asserted. The byte
    // comparison after it shows that a YAML with the right values is not rewritten.
    ASSERT_TRUE(install_bindings(root).ok());
    EXPECT_EQ(read_file(root / "quillmark.yaml"), text);
    EXPECT_EQ(inspect_bindings(root), BindingsStatus::Current);
}

TEST_F(Bindings, LinkedYamlIsWrittenThroughInsideTheRoot) {
    write_file(root / "conf" / "real.yaml", "version: 1\n");
    // The link target is relative and inside the root, so the write goes to conf/real.yaml and the
    // link itself stays a link.
    fs::create_symlink("conf/real.yaml", root / "quillmark.yaml");
    ASSERT_TRUE(install_bindings(root).ok());
    EXPECT_TRUE(fs::is_symlink(root / "quillmark.yaml"));
    EXPECT_NE(read_file(root / "conf" / "real.yaml").find("tarnwick_taint_write: true"), std::string::npos);

    TempDir outside;
    write_file(outside / "real.yaml", "version: 1\n");
    fs::remove(root / "quillmark.yaml");
    // The same kind of link, now leaving the root, must be refused before the outside file
    // changes.
    fs::create_symlink(outside / "real.yaml", root / "quillmark.yaml");
    auto refused = install_bindings(root);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message().starts_with("refusing to write ")) << refused.error().message();
    EXPECT_EQ(read_file(outside / "real.yaml"), "version: 1\n");
}

} // namespace
} // namespace quillmark::agents
