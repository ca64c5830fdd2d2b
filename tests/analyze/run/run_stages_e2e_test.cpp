// `quillmark analyze` end to end through the stages around the commit: clustering into
// subsystems and the retirement of superseded ones, stable identities across reruns, renames
// and deletions, the semantic embeddings against a scripted endpoint, and the confirmed secret
// override and the secret baseline.
#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "base/process/process.h"
#include "storage/sqlite/sqlite.h"
#include "support/fake_http_server.h"
#include "support/tool_calls.h"
#include "test_paths.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

constexpr const char* kSubsystemIds =
    "SELECT group_concat(id, ',') FROM (SELECT id FROM entities WHERE kind = 'subsystem' ORDER BY id)";
constexpr const char* kMemberships = "SELECT group_concat(m, ',') FROM (SELECT from_id || '>' || to_id AS m FROM edges "
                                     "WHERE kind = 'in_subsystem' ORDER BY m)";

// Every module of `group` imports every module of it (and itself), one file per module.
void put_clique(const AnalyzeProject& project, const std::vector<std::string>& group) {
    std::string body;
    for (const auto& name : group) body += "import " + name + "\n";
    for (const auto& name : group) project.put(name + ".fx", body);
}

// Two groups of three modules, each module importing every module of its group; `rewired`
// swaps a3 and b1 between the groups.
void put_two_groups(const AnalyzeProject& project, bool rewired = false) {
    put_clique(project, rewired ? std::vector<std::string>{"a1", "a2", "b1"} : std::vector<std::string>{"a1", "a2", "a3"});
    put_clique(project, rewired ? std::vector<std::string>{"a3", "b2", "b3"} : std::vector<std::string>{"b1", "b2", "b3"});
}

std::int64_t subsystem_count(const AnalyzeProject& project) {
    return project.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'");
}

std::string run_json(const AnalyzeProject& project, const std::string& run_id, const std::string& path) {
    return project.query(fmt::format("SELECT json_extract(stats, '{}') FROM runs WHERE id = '{}'", path, run_id));
}

TEST(AnalyzeStages, ClusteringIsTheSameOnEveryFullRun) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    put_two_groups(project);
    quillmark::testing::write_file(project.root() / "a1.fx", "import a1\nimport a2\nimport a3\nimport b1\n");

    std::vector<std::string> ids, members, modularity;
    for (const char* run_id : {"r1", "r2", "r3"}) {
        auto run = project.analyze({"--run-id", run_id, "--no-incremental"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run_json(project, run_id, "$.clustering.status"), "completed");
        ids.push_back(project.query(kSubsystemIds));
        members.push_back(project.query(kMemberships));
        modularity.push_back(run_json(project, run_id, "$.clustering.modularity_score"));
    }
    EXPECT_EQ(subsystem_count(project), 2);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(members[0], members[1]);
    EXPECT_EQ(members[0], members[2]);
    EXPECT_EQ(modularity[0], modularity[1]);
    EXPECT_EQ(modularity[0], modularity[2]);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM edges WHERE kind = 'in_subsystem'"), 6);
}

// A project whose first run ("r1") wrote the two subsystems of `put_two_groups`.
class SubsystemRetirement : public ::testing::Test {
protected:
    void SetUp() override {
        project.install_plugin("fixture");
        put_two_groups(project);
        ASSERT_EQ(project.analyze({"--run-id", "r1"}).status, 0);
        first = project.query(kSubsystemIds);
        ASSERT_EQ(subsystem_count(project), 2);
    }

    AnalyzeProject project;
    std::string first; // the subsystem ids of r1
};

TEST_F(SubsystemRetirement, ARerunAfterTheModuleGraphChangesShowsOnlyTheCurrentSubsystems) {
    put_two_groups(project, true);
    auto run = project.analyze({"--run-id", "r2"}, {{"QUILLMARK_LOG", "info"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("retired subsystems the current clustering no longer has"));
    EXPECT_THAT(run.out, HasSubstr("incl. 2 subsystems"));
    EXPECT_EQ(subsystem_count(project), 2);
    const std::string second = project.query(kSubsystemIds);
    EXPECT_NE(second, first);
    for (const auto& id : {first.substr(0, first.find(',')), first.substr(first.find(',') + 1)})
        EXPECT_THAT(second, Not(HasSubstr(id)));
    // Each module belongs to exactly one of the current subsystems.
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM edges WHERE kind = 'in_subsystem'"), 6);
    EXPECT_EQ(project.count("SELECT COUNT(DISTINCT from_id) FROM edges WHERE kind = 'in_subsystem'"), 6);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM edges WHERE kind = 'in_subsystem' AND to_id NOT IN "
                            "(SELECT id FROM entities WHERE kind = 'subsystem')"),
              0);
    // Subsystems carry no identity: their retirement leaves no binding, lineage or deletion fact.
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_lineage WHERE coalesce(old_locator, new_locator) LIKE "
                            "'core:subsystem:%'"),
              0);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED'"), 0);

    // No dependency edge at all: the clustering is skipped and no subsystem is left.
    for (const char* name : {"a1", "a2", "a3", "b1", "b2", "b3"}) project.put(std::string(name) + ".fx", "\n");
    ASSERT_EQ(project.analyze({"--run-id", "r3"}).status, 0);
    EXPECT_EQ(run_json(project, "r3", "$.clustering.status"), "skipped");
    EXPECT_EQ(subsystem_count(project), 0);
}

TEST_F(SubsystemRetirement, ASoftFailedRunRetiresSupersededSubsystemsAndAHardFailedOneDoesNot) {
    // A second plug-in that crashes at its start: the run commits as failed with the clustering
    // of the graph the first one wrote.
    project.install_plugin("broken", "initialize exit 3\n");
    put_two_groups(project, true);
    auto soft = project.analyze({"--run-id", "r2"});
    ASSERT_EQ(soft.status, 1);
    EXPECT_THAT(soft.err, HasSubstr("1 plugin(s) crashed: broken: "));
    ASSERT_EQ(project.query("SELECT status FROM runs WHERE id = 'r2'"), "failed");
    ASSERT_EQ(run_json(project, "r2", "$.clustering.status"), "completed");
    const std::string second = project.query(kSubsystemIds);
    EXPECT_EQ(subsystem_count(project), 2);
    EXPECT_NE(second, first);
    EXPECT_THAT(second, Not(HasSubstr(first.substr(0, first.find(',')))));

    // A hard failure (the streamed edge rejected by the writer) never clusters: the subsystems
    // stay as the last committed clustering left them.
    project.install_plugin("fixture", "", "weird");
    project.put("z.fx", "@edge {\"kind\":\"weird\",\"from_id\":\"core:file:z.fx\",\"to_id\":\"core:file:z.fx\"}\n");
    put_clique(project, {"a1", "a2", "a3"});
    auto hard = project.analyze({"--run-id", "r3"});
    ASSERT_EQ(hard.status, 1);
    ASSERT_EQ(project.query("SELECT status FROM runs WHERE id = 'r3'"), "failed");
    EXPECT_EQ(run_json(project, "r3", "$.clustering"), "");
    EXPECT_EQ(project.query(kSubsystemIds), second);
}

TEST(AnalyzeStages, DisabledClusteringWritesNoSubsystemAndKeepsEarlierOnes) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    put_clique(project, {"a1", "a2", "a3"});
    project.put("quillmark.yaml", "analysis:\n  clustering:\n    enabled: false\n");
    auto run = project.analyze({"--run-id", "r1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run_json(project, "r1", "$.clustering.status"), "disabled");
    EXPECT_EQ(run_json(project, "r1", "$.clustering.enabled"), "0");
    EXPECT_EQ(subsystem_count(project), 0);

    // Clustering switched on and off again: the subsystems it wrote are not retired by a run
    // that did not cluster.
    project.put("quillmark.yaml", "analysis:\n  clustering:\n    enabled: true\n");
    ASSERT_EQ(project.analyze({"--run-id", "r2", "--no-incremental"}).status, 0);
    ASSERT_EQ(subsystem_count(project), 1);
    project.put("quillmark.yaml", "analysis:\n  clustering:\n    enabled: false\n");
    ASSERT_EQ(project.analyze({"--run-id", "r3", "--no-incremental"}).status, 0);
    EXPECT_EQ(subsystem_count(project), 1);
}

// ---- identities ----

constexpr const char* kPluginEntities = "SELECT COUNT(*) FROM entities WHERE kind != 'subsystem' AND id NOT LIKE "
                                        "'core:project:%'";
constexpr const char* kUnbornEntities =
    "SELECT COUNT(*) FROM entities e WHERE kind != 'subsystem' AND id NOT LIKE 'core:project:%' AND NOT EXISTS "
    "(SELECT 1 FROM sei_lineage l WHERE l.event = 'born' AND l.new_locator = e.id)";

TEST(AnalyzeStages, FirstRunBindsEveryEntityAndAnUnchangedFullRerunAddsNoLineage) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    project.put("a.fx", "import b\n");
    project.put("b.fx", "import a\n");
    ASSERT_EQ(project.analyze({"--run-id", "r1"}).status, 0);
    const std::int64_t entities = project.count(kPluginEntities);
    EXPECT_EQ(entities, 4); // two file anchors, two modules
    EXPECT_EQ(project.count(kUnbornEntities), 0);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_lineage"), entities);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_bindings WHERE status = 'alive'"), entities);

    auto rerun = project.analyze({"--run-id", "r2", "--no-incremental"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_lineage"), entities);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_bindings WHERE updated_run_id = 'r2'"), entities);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED'"), 0);
}

// The Python plug-in installed beside the fixture plug-ins: its locators follow module names.
void install_python(const AnalyzeProject& project) {
    const fs::path source = fs::path(QUILLMARK_SOURCE_DIR) / "plugins" / "python";
    const fs::path share = project.bin().parent_path() / "share" / "quillmark" / "plugins" / "python";
    fs::create_directories(share);
    fs::copy_file(source / "quillmark-plugin-python", project.bin() / "quillmark-plugin-python");
    fs::copy_file(source / "plugin.toml", share / "plugin.toml");
    fs::copy(source / "quillmark_python", share / "quillmark_python", fs::copy_options::recursive);
}

// A git work tree in the project, its settings kept to the repository: HOME and
// XDG_CONFIG_HOME point at an empty directory of the test's own.
class GitProject {
public:
    GitProject() : m_home(m_dir.path() / "git-home") {
        fs::create_directories(m_home);
        git({"init", "-q"});
        git({"config", "user.name", "Test"});
        git({"config", "user.email", "test@example.invalid"});
        project.put(".gitignore", ".kest/\n");
    }

    void git(const std::vector<std::string>& args) const {
        base::ProcessSpec spec("git");
        spec.arg("-C").arg(project.root().string());
        for (const auto& a : args) spec.arg(a);
        for (const auto& [name, value] : env()) spec.env_changes.emplace_back(name, value);
        auto out = base::run_capture(spec, "");
        if (!out.ok()) throw std::runtime_error("git: " + out.error().joined());
        if (!out->status.success()) throw std::runtime_error("git failed: " + out->stderr_bytes);
    }
    void commit(const std::string& message) const {
        git({"add", "-A"});
        git({"commit", "-q", "-m", message});
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> env() const {
        return {{"HOME", m_home.string()},
                {"XDG_CONFIG_HOME", (m_home / ".config").string()},
                {"GIT_CONFIG_NOSYSTEM", "1"}};
    }

    AnalyzeProject project;

private:
    quillmark::testing::TempDir m_dir;
    fs::path m_home;
};

constexpr const char* kPythonModule = "def f(x):\n    return x + 1\n\n\ndef g():\n    return f(2)\n";

bool have_python() { return fs::exists("/usr/bin/python3"); }

TEST(AnalyzeStages, RenamedModuleKeepsEveryIdentityWithOneLocatorChangePerEntity) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed by the Python plug-in";
    // A rename still staged is read from the local git's index; one committed since the
    // previous run's commit from the git API when one is named (one that fails its health probe
    // leaves it to the local git), else from the local git.
    const struct {
        const char* trace;
        bool committed;
        bool api;
    } cases[] = {{"staged rename", false, false},
                 {"committed rename, the git API failing", true, true},
                 {"committed rename, no git API", true, false}};
    for (const auto& [trace, committed, api] : cases) {
        SCOPED_TRACE(trace);
        GitProject repo;
        AnalyzeProject& project = repo.project;
        install_python(project);
        project.put("pkg/__init__.py", "");
        project.put("pkg/a.py", kPythonModule);
        repo.commit("one");
        ASSERT_EQ(project.analyze({"--run-id", "r1"}, repo.env()).status, 0);
        const std::string seis_before = project.query(
            "SELECT group_concat(sei, ',') FROM (SELECT sei FROM sei_bindings WHERE current_locator LIKE '%pkg.a%' "
            "OR current_locator = 'core:file:pkg/a.py' ORDER BY sei)");
        ASSERT_FALSE(seis_before.empty());

        repo.git({"mv", "pkg/a.py", "pkg/b.py"});
        if (committed) repo.commit("rename");
        FakeHttpServer vosel([](const RecordedRequest&) { return CannedReply{.status = 503, .body = "{}"}; });
        ASSERT_TRUE(vosel.ok());
        auto env = repo.env();
        env.emplace_back("QUILLMARK_LOG", "info");
        std::vector<std::string> args{"--run-id", "r2"};
        if (api) args.insert(args.end(), {"--vosel-url", vosel.base_url()});
        auto run = project.analyze(args, env);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.err, HasSubstr("minted=0 carried=4 orphaned=0 deletion_findings=0"));

        EXPECT_EQ(project.query("SELECT group_concat(l, ',') FROM (SELECT old_locator || '>' || new_locator AS l FROM "
                                "sei_lineage WHERE run_id = 'r2' AND event = 'locator_changed' ORDER BY l)"),
                  "core:file:pkg/a.py>core:file:pkg/b.py,python:function:pkg.a.f>python:function:pkg.b.f,"
                  "python:function:pkg.a.g>python:function:pkg.b.g,python:module:pkg.a>python:module:pkg.b");
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_lineage WHERE run_id = 'r2'"), 4);
        EXPECT_EQ(project.query("SELECT group_concat(sei, ',') FROM (SELECT sei FROM sei_bindings WHERE "
                                "current_locator LIKE '%pkg.b%' OR current_locator = 'core:file:pkg/b.py' ORDER BY sei)"),
                  seis_before);
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_bindings WHERE status != 'alive'"), 0);
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED'"), 0);
    }
}

// The move of the report that found the fault: into a new subpackage, committed, no git API.
TEST(AnalyzeStages, ACommittedMoveIntoASubpackageKeepsTheModuleAndFileIdentities) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed by the Python plug-in";
    GitProject repo;
    AnalyzeProject& project = repo.project;
    install_python(project);
    project.put("pkg/__init__.py", "");
    project.put("pkg/a.py", kPythonModule);
    repo.commit("one");
    ASSERT_EQ(project.analyze({"--run-id", "r1"}, repo.env()).status, 0);
    const std::string module_sei = project.query("SELECT sei FROM sei_bindings WHERE current_locator = 'python:module:pkg.a'");
    const std::string file_sei = project.query("SELECT sei FROM sei_bindings WHERE current_locator = 'core:file:pkg/a.py'");
    ASSERT_FALSE(module_sei.empty());
    ASSERT_FALSE(file_sei.empty());

    project.put("pkg/sub/__init__.py", "");
    repo.git({"mv", "pkg/a.py", "pkg/sub/a.py"});
    repo.commit("move");
    auto run = project.analyze({"--run-id", "r2"}, repo.env());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(project.query("SELECT sei FROM sei_bindings WHERE current_locator = 'python:module:pkg.sub.a'"),
              module_sei);
    EXPECT_EQ(project.query("SELECT sei FROM sei_bindings WHERE current_locator = 'core:file:pkg/sub/a.py'"), file_sei);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM sei_bindings WHERE status != 'alive'"), 0);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED'"), 0);
}

TEST(AnalyzeStages, DeletedFunctionIsOrphanedWithItsDeletionFact) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed by the Python plug-in";
    AnalyzeProject project;
    install_python(project);
    project.put("pkg/__init__.py", "");
    auto file = project.put("pkg/a.py", kPythonModule);
    ASSERT_EQ(project.analyze({"--run-id", "r1"}).status, 0);
    const std::string sei = project.query("SELECT sei FROM sei_bindings WHERE current_locator = 'python:function:pkg.a.g'");

    quillmark::testing::write_file(file, "def f(x):\n    return x + 1\n");
    auto run = project.analyze({"--run-id", "r2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(project.query("SELECT group_concat(event || ':' || sei || ':' || old_locator || ':' || "
                            "coalesce(new_locator, '-'), ',') FROM sei_lineage WHERE event = 'orphaned'"),
              "orphaned:" + sei + ":python:function:pkg.a.g:-");
    EXPECT_EQ(project.query("SELECT status FROM sei_bindings WHERE sei = '" + sei + "'"), "orphaned");
    EXPECT_EQ(project.query("SELECT rule_id || '|' || entity_id || '|' || message FROM findings WHERE id = "
                            "'core:finding:entity-deleted:python:function:pkg.a.g'"),
              "QKRN-FACT-ENTITY-DELETED|python:function:pkg.a.g|Entity python:function:pkg.a.g was deleted since the "
              "prior analyze run");
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-FACT-ENTITY-DELETED'"), 1);
}

// ---- embeddings ----

std::vector<std::string> inputs_of(const RecordedRequest& req) {
    auto body = base::parse_json(req.body);
    if (!body.ok() || !body->contains("input")) return {};
    return (*body)["input"].get<std::vector<std::string>>();
}

// Two-value vectors for every input; the answer to request `short_call` lacks its last one.
FakeHttpServer::Handler embeddings_endpoint(int short_call = -1) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls, short_call](const RecordedRequest& req) {
        const int call = (*calls)++;
        std::vector<std::vector<float>> vectors(inputs_of(req).size(), std::vector<float>{0.25f, 0.5f});
        if (call == short_call && !vectors.empty()) vectors.pop_back();
        return CannedReply{.body = quillmark::testing::embeddings_reply_json(vectors)};
    };
}

// 65 entities to embed: the core file entity, its module and 63 functions.
void put_sixty_five_candidates(const AnalyzeProject& project, const FakeHttpServer& server) {
    install_python(project);
    std::string body;
    for (int i = 0; i < 63; ++i) body += fmt::format("def f{:02}():\n    return {}\n\n\n", i, i);
    project.put("m.py", body);
    project.put("quillmark.yaml", fmt::format("semantic_search:\n  enabled: true\n  provider: local_openai\n"
                                              "  endpoint_url: {}/v1\n  model_id: embed-test\n  dimensions: 2\n"
                                              "  api_key_env: QUILLMARK_TEST_UNSET_EMBED_KEY\n",
                                              server.base_url()));
}

TEST(AnalyzeStages, SemanticEmbeddingsGoInBatchesOf64And1) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed by the Python plug-in";
    FakeHttpServer server(embeddings_endpoint());
    ASSERT_TRUE(server.ok());
    AnalyzeProject project;
    put_sixty_five_candidates(project, server);
    auto run = project.analyze({"--run-id", "r1"}, {{"QUILLMARK_LOG", "info"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("semantic embedding population complete"));
    ASSERT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE content_hash IS NOT NULL"), 65);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/v1/embeddings");
    EXPECT_EQ(inputs_of(requests[0]).size(), 64u);
    EXPECT_EQ(inputs_of(requests[1]).size(), 1u);
}

TEST(AnalyzeStages, AShortEmbeddingAnswerOnlyWarns) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed by the Python plug-in";
    FakeHttpServer server(embeddings_endpoint(0));
    ASSERT_TRUE(server.ok());
    AnalyzeProject project;
    put_sixty_five_candidates(project, server);
    auto run = project.analyze({"--run-id", "r1"}, {{"QUILLMARK_LOG", "warn"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("analyze complete: run r1 completed"));
    EXPECT_THAT(run.err, HasSubstr("semantic embedding population skipped (run already committed successfully)"));
    EXPECT_THAT(run.err, HasSubstr("response returned 63 embeddings for 64 inputs"));
    EXPECT_EQ(server.requests().size(), 1u); // no second batch
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = 'r1'"), "completed");
}

// Vectors by text: [1, 0] for a text that begins with "parse", [0, 1] for any other; `status`
// other than 200 answers every request with that status instead.
FakeHttpServer::Handler text_vectors_endpoint(std::shared_ptr<std::atomic<int>> status) {
    return [status](const RecordedRequest& req) {
        if (*status != 200) return CannedReply{.status = *status, .body = "unavailable", .content_type = "text/plain"};
        std::vector<std::vector<float>> vectors;
        for (const auto& text : inputs_of(req))
            vectors.push_back(text.starts_with("parse") ? std::vector<float>{1, 0} : std::vector<float>{0, 1});
        return CannedReply{.body = quillmark::testing::embeddings_reply_json(vectors)};
    };
}

// One entity_semantic_search_list call through `quillmark serve`: the envelope.
base::Json semantic_search_via_serve(const AnalyzeProject& project, const std::string& query) {
    return quillmark::testing::serve_tool_envelopes(project.root(), {{"entity_semantic_search_list", {{"query", query}}}})
        .at(0);
}

TEST(AnalyzeStages, SemanticSearchFindsTheFreshVectorAndHidesAStaleOne) {
    if (!have_python()) GTEST_SKIP() << "python3 is needed by the Python plug-in";
    auto status = std::make_shared<std::atomic<int>>(200);
    FakeHttpServer server(text_vectors_endpoint(status));
    ASSERT_TRUE(server.ok());
    AnalyzeProject project;
    install_python(project);
    project.put("m.py", "def parse_config():\n    return 1\n\n\ndef render():\n    return 2\n");
    project.put("quillmark.yaml", fmt::format("semantic_search:\n  enabled: true\n  provider: local_openai\n"
                                              "  endpoint_url: {}/v1\n  model_id: embed-test\n  dimensions: 2\n"
                                              "  api_key_env: QUILLMARK_TEST_UNSET_EMBED_KEY\n",
                                              server.base_url()));
    ASSERT_EQ(project.analyze({"--run-id", "r1"}).status, 0);

    base::Json found = semantic_search_via_serve(project, "parse");
    ASSERT_EQ(found["ok"], true) << found;
    ASSERT_FALSE(found["result"]["results"].empty()) << found;
    const base::Json& first = found["result"]["results"][0];
    const std::string id = first["entity"]["id"];
    EXPECT_THAT(id, HasSubstr("parse_config"));
    EXPECT_EQ(first["score"], 1.0);

    // A one-byte edit, analyzed while the endpoint is down: the stored vector is now stale.
    project.put("m.py", "def parse_config():\n    return 3\n\n\ndef render():\n    return 2\n");
    *status = 503;
    ASSERT_EQ(project.analyze({"--run-id", "r2"}).status, 0);
    *status = 200;
    base::Json after = semantic_search_via_serve(project, "parse");
    ASSERT_EQ(after["ok"], true) << after;
    for (const auto& row : after["result"]["results"]) EXPECT_NE(row["entity"]["id"], id);

    for (int failing : {503, 404}) {
        *status = failing;
        base::Json failed = semantic_search_via_serve(project, "parse");
        EXPECT_EQ(failed["ok"], false);
        EXPECT_EQ(failed["error"]["code"], "llm-provider-error");
        EXPECT_THAT(failed["error"]["message"].get<std::string>(),
                    HasSubstr(fmt::format("query embedding failed: live embedding provider returned status {}: ", failing)));
        EXPECT_EQ(failed["error"]["retryable"], failing == 503);
    }
}

// ---- secrets ----

constexpr const char* kEnv = "A=1\nAWS=AKIAIOSFODNN7EXAMPLE\n"; // the key on line 2

// The findings of a file the plug-in streams attach to its module entity, in the first batch
// and in the ones after it, which go to the writer before the replies of the batch before them.
TEST(AnalyzeStages, SecretFindingsOfStreamedFilesAnchorOnTheirModules) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    for (const char* name : {"a", "b", "c"})
        project.put(std::string(name) + ".fx", "# AWS=AKIAIOSFODNN7EXAMPLE\ndef f\n");
    ASSERT_EQ(project.analyze({"--run-id", "r1"}).status, 0);
    EXPECT_EQ(project.query("SELECT group_concat(entity_id, ',') FROM (SELECT entity_id FROM findings WHERE rule_id "
                            "= 'QKRN-SEC-SECRET-DETECTED' ORDER BY entity_id)"),
              "fixture:module:a,fixture:module:b,fixture:module:c");
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE json_extract(properties, '$.finding_anchor')"), 0);
}

TEST(AnalyzeStages, ConfirmedOverrideProceedsWithoutAPromptAndIsRecorded) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    project.put("a.fx", "import a\n");
    project.put(".env", kEnv);
    auto run = project.analyze(
        {"--run-id", "r1", "--allow-unredacted-secrets", "--confirm-allow-unredacted-secrets", "ack-risk-noted-x"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("Type '")));
    EXPECT_THAT(run.err, Not(HasSubstr("AwsAccessKeyId"))); // no listing either
    EXPECT_EQ(run_json(project, "r1", "$.secret_override_used"), "1");
    EXPECT_EQ(run_json(project, "r1", "$.secret_override_files_affected"),
              base::dump_compact(base::Json::array({(project.root() / ".env").string()})));
    EXPECT_EQ(project.query("SELECT group_concat(rule_id, ',') FROM (SELECT rule_id FROM findings WHERE rule_id LIKE "
                            "'%SEC%' ORDER BY rule_id)"),
              "QKRN-SEC-SECRET-DETECTED,QKRN-SEC-UNREDACTED-SECRETS-ALLOWED");
    EXPECT_THAT(project.query("SELECT properties FROM entities WHERE id = 'core:file:.env'"),
                Not(HasSubstr("briefing_blocked")));

    // Without the override the same file is blocked again and nothing is recorded.
    ASSERT_EQ(project.analyze({"--run-id", "r2", "--no-incremental"}).status, 0);
    EXPECT_EQ(run_json(project, "r2", "$.secret_override_used"), "");
    EXPECT_THAT(project.query("SELECT properties FROM entities WHERE id = 'core:file:.env'"),
                HasSubstr(R"("briefing_blocked":"secret_present")"));
}

// Unchanged files are skipped, yet take this run's verdict: the verdicts of all of them go to the
// writer together, and a refused one still fails the run with its file named.
TEST(AnalyzeStages, UnchangedFilesTakeThisScansVerdictAndARefusalFailsTheRun) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    for (const char* name : {"a", "b"}) project.put(std::string(name) + ".fx", "# AWS=AKIAIOSFODNN7EXAMPLE\ndef f\n");
    project.put("c.fx", "def g\n");
    const std::vector<std::string> allow = {"--allow-unredacted-secrets", "--confirm-allow-unredacted-secrets",
                                            "ack-risk-noted-x"};
    auto args = [&](const char* run_id, bool allowed) {
        std::vector<std::string> out = {"--run-id", run_id};
        if (allowed) out.insert(out.end(), allow.begin(), allow.end());
        return out;
    };
    auto blocked = [&](const char* module) {
        return project.query(std::string("SELECT COALESCE(json_extract(properties, '$.briefing_blocked'), '-') FROM "
                                         "entities WHERE id = 'fixture:module:") + module + "'");
    };
    ASSERT_EQ(project.analyze(args("r1", true)).status, 0);
    EXPECT_EQ(blocked("a") + blocked("b") + blocked("c"), "---");

    auto skipped = project.analyze(args("r2", false));
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_THAT(skipped.out, HasSubstr("3 unchanged files skipped"));
    EXPECT_EQ(blocked("a") + "," + blocked("b") + "," + blocked("c"), "secret_present,secret_present,-");

    {
        auto conn = storage::Connection::open(project.store() / "quillmark.db", storage::OpenMode::ReadWrite);
        ASSERT_TRUE(conn.ok());
        ASSERT_TRUE(conn->execute_batch("CREATE TRIGGER refuse BEFORE UPDATE ON entities WHEN OLD.id = "
                                        "'fixture:module:b' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;")
                        .ok());
    }
    auto refused = project.analyze(args("r3", true));
    EXPECT_NE(refused.status, 0);
    EXPECT_THAT(refused.err, HasSubstr("briefing_blocked reconciliation failed for " +
                                       (project.root() / "b.fx").string()));
    EXPECT_THAT(refused.err, HasSubstr("refused by test"));
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = 'r3'"), "failed");
}

TEST(AnalyzeStages, JustifiedBaselineEntryTurnsTheDetectionIntoAStableMatch) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    project.put("a.fx", "import a\n");
    project.put(".env", kEnv);
    ASSERT_EQ(project.analyze({"--run-id", "r1"}).status, 0);
    const std::string hash = project.query(
        "SELECT json_extract(evidence, '$.hashed_secret_hex') FROM findings WHERE rule_id = 'QKRN-SEC-SECRET-DETECTED'");
    ASSERT_EQ(hash.size(), 40u) << hash;

    quillmark::testing::write_file(project.store() / "secrets-baseline.yaml",
                                   "version: \"1.0\"\nresults:\n  .env:\n    - type: AWS Access Key\n"
                                   "      hashed_secret: " + hash + "\n      line_number: 2\n"
                                   "      is_secret: false\n      justification: the documented example key\n");
    std::string match_id;
    for (const char* run_id : {"r2", "r3"}) {
        auto run = project.analyze({"--run-id", run_id, "--no-incremental"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-SEC-SECRET-DETECTED'"), 0)
            << run_id;
        ASSERT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-INFRA-SECRET-BASELINE-MATCH'"), 1)
            << run_id;
        EXPECT_EQ(project.query("SELECT run_id || '|' || entity_id || '|' || message FROM findings WHERE rule_id = "
                                "'QKRN-INFRA-SECRET-BASELINE-MATCH'"),
                  std::string(run_id) + "|core:file:.env|Secret baseline entry matched .env:2");
        std::string id =
            project.query("SELECT id FROM findings WHERE rule_id = 'QKRN-INFRA-SECRET-BASELINE-MATCH'");
        if (match_id.empty()) match_id = id;
        EXPECT_EQ(id, match_id);
        EXPECT_THAT(project.query("SELECT properties FROM entities WHERE id = 'core:file:.env'"),
                    Not(HasSubstr("briefing_blocked")));
    }
}

} // namespace
} // namespace quillmark::analyze::testing
