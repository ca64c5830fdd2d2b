// The semantic-embedding pass end to end against a scripted embeddings endpoint on 127.0.0.1:
// batches, freshness, the token guard, short and failing answers, and its events.
#include "analyze/embeddings/embedding_pass.h"

#include <atomic>

#include <gtest/gtest.h>

#include "analyze/support/embedding_index.h"
#include "base/json/json.h"
#include "config/support/scoped_env.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"

namespace quillmark::analyze::embeddings {
namespace {

using embedding_testing::EmbeddingProject;
using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;
using Status = SemanticEmbeddingOutcome::Status;

constexpr const char* kModel = "embed-test";
constexpr const char* kKeyVar = "QUILLMARK_TEST_PASS_EMBED_KEY";
constexpr const char* kComplete = "semantic embedding population complete";
constexpr const char* kSkipped = "semantic embedding population skipped (run already committed successfully)";
constexpr const char* kUnavailable = "semantic embedding provider unavailable (run already committed successfully)";

// The inputs of one request, in order.
std::vector<std::string> inputs_of(const RecordedRequest& req) {
    auto body = base::parse_json(req.body);
    if (!body.ok()) return {};
    return (*body)["input"].get<std::vector<std::string>>();
}

// Answers every input with a vector of two values; `drop_last_of` shortens that request's answer.
FakeHttpServer::Handler answering(int drop_last_of = -1) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls, drop_last_of](const RecordedRequest& req) {
        const int call = (*calls)++;
        std::vector<std::vector<float>> vectors(inputs_of(req).size(), std::vector<float>{0.5f, -1.0f});
        if (call == drop_last_of) vectors.pop_back();
        return CannedReply{.body = quillmark::testing::embeddings_reply_json(vectors)};
    };
}

class EmbeddingPass : public ::testing::Test {
protected:
    void SetUp() override { m_env.unset(kKeyVar); }

    SemanticEmbeddingPassInput input_for(const std::string& endpoint) {
        SemanticEmbeddingPassInput in;
        in.run_id = "run-1";
        in.project_root = m_project.root();
        in.database_path = m_project.database_path();
        in.settings.enabled = true;
        in.settings.provider = config::SemanticProviderKind::LocalOpenai;
        in.settings.endpoint_url = endpoint + "/v1";
        in.settings.model_id = kModel;
        in.settings.dimensions = 2;
        in.settings.timeout_seconds = 10;
        in.settings.api_key_env = kKeyVar;
        return in;
    }
    std::size_t count(const std::string& text) const { return m_log.count(text); }

    config::testing::ScopedEnv m_env;
    EmbeddingProject m_project;
    quillmark::testing::LogCapture m_log;
};

TEST_F(EmbeddingPass, SixtyFiveCandidatesGoAsBatchesOf64And1ThenStayFresh) {
    m_project.add_functions(65);
    FakeHttpServer server(answering());
    ASSERT_TRUE(server.ok());
    auto outcome = run_semantic_embedding_pass(input_for(server.base_url()));
    EXPECT_EQ(outcome.status, Status::Complete) << outcome.error.value_or("");
    EXPECT_EQ(outcome.population, (EmbeddingPopulation{kModel, 65, 0, 65, 65}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(inputs_of(requests[0]).size(), 64u);
    EXPECT_EQ(inputs_of(requests[1]), std::vector<std::string>{"f064"});
    EXPECT_EQ(inputs_of(requests[0]).front(), "f000");
    EXPECT_EQ(requests[0].target, "/v1/embeddings");
    EXPECT_EQ(requests[0].body.substr(0, 24), R"({"input":["f000","f001",)");
    EXPECT_TRUE(requests[0].body.ends_with(R"("f063"],"model":"embed-test"})"));
    EXPECT_FALSE(requests[0].header("authorization").has_value());

    auto rows = m_project.sidecar_rows(kModel);
    ASSERT_EQ(rows.size(), 65u);
    EXPECT_EQ(rows.front(), "py:function:m.f000|h0|2|1");
    EXPECT_EQ(count(kComplete), 1u);
    EXPECT_TRUE(m_log.contains("embedded=65")) << m_log.lines();

    // A second run finds every vector fresh and sends nothing.
    auto again = run_semantic_embedding_pass(input_for(server.base_url()));
    EXPECT_EQ(again.population, (EmbeddingPopulation{kModel, 65, 65, 0, 0}));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(count(kComplete), 2u);
}

TEST_F(EmbeddingPass, OnlyMissingAndStaleEntitiesAreSent) {
    m_project.add_functions(4); // f000..f003 with hashes h0..h3
    m_project.store_vector("py:function:m.f000", "h0", kModel, {1, 1});     // fresh
    m_project.store_vector("py:function:m.f001", "h1-old", kModel, {1, 1}); // stale
    m_project.store_vector("py:function:m.f002", "h2", "other-model", {1, 1});
    FakeHttpServer server(answering());
    ASSERT_TRUE(server.ok());
    auto outcome = run_semantic_embedding_pass(input_for(server.base_url()));
    EXPECT_EQ(outcome.status, Status::Complete);
    EXPECT_EQ(outcome.population, (EmbeddingPopulation{kModel, 4, 1, 3, 3}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(inputs_of(requests[0]), (std::vector<std::string>{"f001", "f002", "f003"}));
    EXPECT_EQ(m_project.sidecar_rows(kModel),
              (std::vector<std::string>{"py:function:m.f000|h0|2|1", "py:function:m.f001|h1|2|1",
                                        "py:function:m.f001|h1-old|2|1", "py:function:m.f002|h2|2|1",
                                        "py:function:m.f003|h3|2|1"}));
}

TEST_F(EmbeddingPass, ShortAnswerWarnsAndKeepsEarlierBatches) {
    m_project.add_functions(129); // batches of 64, 64 and 1; the second answers 63 vectors
    FakeHttpServer server(answering(1));
    ASSERT_TRUE(server.ok());
    auto outcome = run_semantic_embedding_pass(input_for(server.base_url()));
    EXPECT_EQ(outcome.status, Status::Skipped);
    EXPECT_EQ(outcome.error, "embed 64 semantic candidate(s): invalid live embedding response: response returned 63 "
                             "embeddings for 64 inputs");
    EXPECT_EQ(outcome.population.embedded, 64u);
    EXPECT_EQ(server.requests().size(), 2u); // no third batch
    EXPECT_EQ(m_project.sidecar_rows(kModel).size(), 64u);
    EXPECT_EQ(count(kSkipped), 1u) << m_log.lines();
    EXPECT_TRUE(m_log.contains("run_id=run-1")) << m_log.lines();
    EXPECT_EQ(count(kComplete), 0u);
}

TEST_F(EmbeddingPass, FailingOrMalformedAnswersWarn) {
    struct Case {
        CannedReply reply;
        const char* error_start;
    };
    const Case cases[] = {
        {{.status = 503, .body = "overloaded"},
         "embed 1 semantic candidate(s): live embedding provider returned status 503: overloaded"},
        {{.status = 200, .body = "{\"data\":"}, "embed 1 semantic candidate(s): invalid live embedding response: "},
        {{.status = 200, .body = quillmark::testing::embeddings_reply_json({{1, 2, 3}})},
         "embed 1 semantic candidate(s): invalid live embedding response: embedding has 3 dims, expected 2"},
        {{.status = 200, .body = "", .shape = CannedReply::Shape::CloseSilently},
         "embed 1 semantic candidate(s): live embedding HTTP request failed: "},
    };
    m_project.add_functions(1);
    for (const auto& c : cases) {
        m_log.clear();
        FakeHttpServer server([&](const RecordedRequest&) { return c.reply; });
        ASSERT_TRUE(server.ok());
        auto outcome = run_semantic_embedding_pass(input_for(server.base_url()));
        EXPECT_EQ(outcome.status, Status::Skipped);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_TRUE(outcome.error->starts_with(c.error_start)) << *outcome.error;
        EXPECT_EQ(count(kSkipped), 1u) << m_log.lines();
        EXPECT_TRUE(m_project.sidecar_rows(kModel).empty());
    }
}

TEST_F(EmbeddingPass, TokenGuardAllowsTheCeilingAndRefusesOneMoreBeforeAnyRequest) {
    m_project.add_functions(3); // "f000": one token each
    FakeHttpServer server(answering());
    ASSERT_TRUE(server.ok());
    auto in = input_for(server.base_url());
    in.settings.session_token_ceiling = 2;
    auto refused = run_semantic_embedding_pass(in);
    EXPECT_EQ(refused.status, Status::Skipped);
    EXPECT_EQ(refused.error, "semantic embedding token estimate 3 exceeds semantic_search.session_token_ceiling 2");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(count(kSkipped), 1u);

    in.settings.session_token_ceiling = 3;
    auto passed = run_semantic_embedding_pass(in);
    EXPECT_EQ(passed.status, Status::Complete) << passed.error.value_or("");
    EXPECT_EQ(passed.population.tokens_input, 3u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(EmbeddingPass, OffOrUnbuildableProvider) {
    m_project.add_functions(1);
    FakeHttpServer server(answering());
    ASSERT_TRUE(server.ok());

    auto off = input_for(server.base_url());
    off.settings.enabled = false;
    EXPECT_EQ(run_semantic_embedding_pass(off).status, Status::Off);
    EXPECT_EQ(m_log.lines(), ""); // no embedding event at all

    auto remote = input_for("http://192.0.2.1:8080");
    auto unavailable = run_semantic_embedding_pass(remote);
    EXPECT_EQ(unavailable.status, Status::ProviderUnavailable);
    EXPECT_EQ(count(kUnavailable), 1u) << m_log.lines();

    m_log.clear();
    auto hosted = input_for(server.base_url());
    hosted.settings.provider = config::SemanticProviderKind::Api; // no opt-in: warned, no provider
    EXPECT_EQ(run_semantic_embedding_pass(hosted).status, Status::Off);
    EXPECT_TRUE(m_log.contains("live embedding provider requires explicit opt-in")) << m_log.lines();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(EmbeddingPass, HostedKeyIsSentAsBearerButNeverLogged) {
    m_project.add_functions(1);
    m_env.set(kKeyVar, "sk-live-do-not-log");
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{.status = 401, .body = "bad key"}; });
    ASSERT_TRUE(server.ok());
    auto in = input_for(server.base_url());
    in.settings.provider = config::SemanticProviderKind::Api;
    in.settings.allow_live_provider = true;
    auto outcome = run_semantic_embedding_pass(in);
    EXPECT_EQ(outcome.status, Status::Skipped);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-live-do-not-log");
    EXPECT_FALSE(m_log.contains("sk-live")) << m_log.lines();
    EXPECT_EQ(outcome.error->find("sk-live"), std::string::npos);
}

TEST_F(EmbeddingPass, MissingIndexOrStoreIsWarned) {
    auto in = input_for("http://127.0.0.1:9");
    in.database_path = m_project.root() / "absent.db";
    auto outcome = run_semantic_embedding_pass(in);
    EXPECT_EQ(outcome.status, Status::Skipped);
    EXPECT_TRUE(outcome.error->starts_with("open Quillmark database ")) << *outcome.error;

    std::filesystem::create_directories(m_project.sidecar_path()); // a directory where the file belongs
    auto blocked = run_semantic_embedding_pass(input_for("http://127.0.0.1:9"));
    EXPECT_EQ(blocked.status, Status::Skipped);
    EXPECT_TRUE(blocked.error->starts_with("open semantic embedding sidecar")) << *blocked.error;
}

// A provider that answers as it is told, for the checks the HTTP provider already makes itself.
class ScriptedProvider final : public llm::EmbeddingProvider {
public:
    explicit ScriptedProvider(std::vector<llm::Vector> answer) : m_answer(std::move(answer)) {}
    std::string_view name() const override { return "scripted"; }
    const std::string& model_id() const override { return m_model; }
    std::uint64_t dimensions() const override { return 2; }
    base::Result<std::vector<llm::Vector>> embed(std::span<const std::string>) const override { return m_answer; }
    std::uint64_t estimate_tokens(std::span<const std::string> texts) const override { return texts.size(); }

private:
    std::string m_model = kModel;
    std::vector<llm::Vector> m_answer;
};

TEST_F(EmbeddingPass, PassChecksTheProvidersCountAndDimensions) {
    m_project.add_functions(2);
    auto in = input_for("http://127.0.0.1:9");
    struct Case {
        std::vector<llm::Vector> answer;
        const char* error;
        std::uint64_t embedded;
    };
    const Case cases[] = {
        {{{1, 2}}, "embedding provider returned 1 vectors for 2 semantic candidate(s)", 0},
        {{{1, 2}, {1}}, "embedding provider returned 1 dims for py:function:m.f001; expected 2", 1},
    };
    for (const auto& c : cases) {
        ScriptedProvider provider(c.answer);
        EmbeddingPopulation population;
        auto done = populate_semantic_embeddings(provider, in, 100, population);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message(), c.error);
        EXPECT_EQ(population.embedded, c.embedded);
    }
}

} // namespace
} // namespace quillmark::analyze::embeddings
