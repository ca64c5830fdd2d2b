// entity_semantic_search_list over tools/call: the not_enabled answer, argument errors, the
// ranked page with its rows, scope, embedding failures and a sidecar that does not exist yet.
#include "mcp/tools/semantic/semantic_search.h"

#include <gtest/gtest.h>

#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/catalogue/catalogue_index.h"
#include "storage/embeddings/embeddings.h"

namespace quillmark::mcp::tools::semantic {
namespace {

using base::Json;

// Embeds every text as one fixed answer.
class FixedEmbedder final : public llm::EmbeddingProvider {
public:
    explicit FixedEmbedder(base::Result<std::vector<llm::Vector>> answer) : m_answer(std::move(answer)) {}
    std::string_view name() const override { return "api"; }
    const std::string& model_id() const override { return m_model; }
    std::uint64_t dimensions() const override { return 2; }
    // Ignores the texts and hands out a copy of the stored answer, success or error, so that
    // repeated calls get the same one.
    base::Result<std::vector<llm::Vector>> embed(std::span<const std::string>) const override {
        ++calls;
        return m_answer.ok() ? base::Result<std::vector<llm::Vector>>(*m_answer)
                             : base::Result<std::vector<llm::Vector>>(m_answer.error());
    }
    std::uint64_t estimate_tokens(std::span<const std::string>) const override { return 0; }
    // Mutable because embed is const. The tests read it to prove that a path never reached the
    // provider.
    mutable int calls = 0;

private:
    base::Result<std::vector<llm::Vector>> m_answer;
    std::string m_model = "embed-m";
};

// Runs the tool through dispatch_tool_call against a catalogue index and an embeddings sidecar
// under the same project root. The embedder is shared with the server state, so a test can still
// inspect it after a call.
struct SemanticSearch : ::testing::Test {
    testing::CatalogueIndex fx;
    std::shared_ptr<FixedEmbedder> embedder;

    void SetUp() override {
        // The sidecar lives in the store directory, which serve finds in place beside the index.
        std::filesystem::create_directories(storage::embeddings::embeddings_db_path(fx.server.project_root).parent_path());
    }

    // Installs the semantic state that the tool reads from the server. Calling it again replaces
    // both the state and the embedder, so the call count starts over. With enabled false the
    // provider is present but switched off, which differs from never calling this at all.
    void enable(base::Result<std::vector<llm::Vector>> answer, bool enabled = true) {
        embedder = std::make_shared<FixedEmbedder>(std::move(answer));
        config::SemanticSearchConfig settings;
        settings.enabled = enabled;
        fx.server.semantic.emplace(McpSemanticState{settings, embedder});
    }
    // The content hash is set by a direct update after the row exists. It must equal the hash
    // given to vector() for that vector to count as fresh. The optional "contains" edge runs from
    // parent to child and is what a scope on the parent follows.
    void entity(const std::string& id, const std::string& hash, std::optional<std::string> parent = std::nullopt) {
        fx.entity(id);
        fx.sql("UPDATE entities SET content_hash = '" + hash + "' WHERE id = '" + id + "'");
        if (parent) fx.edge("contains", *parent, id);
    }
    // The connection is local, so it is closed again before the tool opens the sidecar itself. The
    // model name must match FixedEmbedder's m_model, because ranking only considers vectors of the
    // model in use.
    void vector(const std::string& id, const std::string& hash, std::vector<float> v) {
        auto sidecar = storage::embeddings::open_embeddings_db(fx.server.project_root).value();
        ASSERT_TRUE(storage::embeddings::upsert_embedding(sidecar, id, hash, "embed-m", v, 1, 0.0, "t").ok());
    }
    // Returns one of two shapes. A JSON-RPC error comes back as the error object with its numeric
    // code; otherwise the tool's answer is a JSON document carried as text in the first content
    // item, which needs a second parse. That document may itself say ok is false.
    Json call(const std::string& arguments) {
        Json params{{"name", "entity_semantic_search_list"}, {"arguments", base::parse_json(arguments).value()}};
        Json response = base::parse_json(response_to_json(dispatch_tool_call(fx.server, 1, &params, {}))).value();
        if (response.contains("error")) return response["error"];
        return base::parse_json(response["result"]["content"][0]["text"].get<std::string>()).value();
    }
};

TEST_F(SemanticSearch, OffAnswersNotEnabledWithoutEmbeddingButStillChecksArguments) {
    const Json expected_result = base::parse_json(
        R"({"page":{"limit":0,"offset":0,"returned":0,"total":0,"truncated":false},"result_kind":"not_enabled",)"
        R"("results":[],"signal":{"available":false,"reason":")" + std::string(kSemanticNotEnabledReason) +
        R"(","signal":"semantic_search"}})").value();
    // No semantic state is installed yet. The page in the answer is all zeros: the requested limit
    // 5 and offset 3 are not echoed.
    EXPECT_EQ(call(R"({"query":"parse","limit":5,"offset":3})")["result"], expected_result);
    enable(std::vector<llm::Vector>{{1, 0}}, false);
    EXPECT_EQ(call(R"({"query":"parse"})")["result"], expected_result);
    EXPECT_EQ(embedder->calls, 0);
    // Arguments are checked even while the feature is off. Empty, missing and wrongly typed
    // queries share one message under -32602, the JSON-RPC code for invalid params.
    for (const char* args : {R"({"query":""})", R"({})", R"({"query":7})"}) {
        Json error = call(args);
        EXPECT_EQ(error["code"], -32602) << args;
        EXPECT_EQ(error["message"], "query must be a non-empty string") << args;
    }
    EXPECT_EQ(call(R"({"query":"x","scope":""})")["message"], "scope must be a non-empty string when present");
    EXPECT_EQ(call(R"({"query":"x","limit":-1})")["code"], -32602);
}

TEST_F(SemanticSearch, RanksFreshVectorsPagedWithEntityRows) {
    // Ranking by the first vector instead would put m.b on top with about 0.71, while m.a would
    // score 0.
    enable(std::vector<llm::Vector>{{0, 1}, {1, 0}}); // the last vector is the query's
    entity("py:module:m", "hm");
    entity("py:function:m.a", "ha", "py:module:m");
    entity("py:function:m.b", "hb", "py:module:m");
    entity("py:function:z", "hz");
    vector("py:function:m.a", "ha", {1, 0});
    vector("py:function:m.b", "hb", {1, 1});
    // The entity's hash is "hz", so this vector is stale and z stays out of the total, although it
    // would score 1.0.
    vector("py:function:z", "old", {1, 0});
    // Opposite to the query, hence -1.0. It is still listed last, so a low score does not remove a
    // hit.
    vector("py:module:m", "hm", {-1, 0});

    Json answer = call(R"({"query":"parse"})");
    ASSERT_EQ(answer["ok"], true) << answer;
    const Json& result = answer["result"];
    EXPECT_EQ(result["result_kind"], "ranked");
    EXPECT_EQ(result["model_id"], "embed-m");
    EXPECT_EQ(result["scan_truncated"], false);
    EXPECT_EQ(result["scope_truncated"], false);
    EXPECT_EQ(result["page"], base::parse_json(R"({"limit":20,"offset":0,"returned":3,"total":3,"truncated":false})").value());
    ASSERT_EQ(result["results"].size(), 3u);
    EXPECT_EQ(result["results"][0]["entity"]["id"], "py:function:m.a");
    EXPECT_EQ(result["results"][0]["score"], 1.0);
    EXPECT_TRUE(result["results"][0]["entity"].contains("sei"));
    EXPECT_EQ(result["results"][1]["entity"]["id"], "py:function:m.b");
    EXPECT_EQ(result["results"][2]["score"], -1.0);

    // Total counts the whole ranking, not the page. With offset 1 and limit 1 the second hit is
    // returned and one more remains, so truncated is true.
    Json paged = call(R"({"query":"parse","limit":1,"offset":1})")["result"];
    EXPECT_EQ(paged["page"], base::parse_json(R"({"limit":1,"offset":1,"returned":1,"total":3,"truncated":true})").value());
    EXPECT_EQ(paged["results"][0]["entity"]["id"], "py:function:m.b");

    // A scope includes the named entity itself: a function without children yields its own hit,
    // and the module yields itself plus its two functions, which makes 3.
    Json scoped = call(R"({"query":"parse","scope":"py:function:m.b"})")["result"];
    ASSERT_EQ(scoped["results"].size(), 1u);
    EXPECT_EQ(scoped["results"][0]["entity"]["id"], "py:function:m.b");
    EXPECT_EQ(call(R"({"query":"parse","scope":"py:module:m"})")["result"]["page"]["total"], 3);
}

TEST_F(SemanticSearch, EmbeddingFailuresAreProviderErrors) {
    struct Case {
        base::Result<std::vector<llm::Vector>> answer;
        std::string message;
        bool retryable;
    };
    // The provider's own retryable flag is passed through, true for the 503 and false for the 404.
    // A successful answer holding no vector is treated as a provider error too, and as retryable.
    Case cases[] = {
        {llm::embedding_error(llm::EmbeddingError::Provider{503, "busy", true}),
         "query embedding failed: live embedding provider returned status 503: busy", true},
        {llm::embedding_error(llm::EmbeddingError::Provider{404, "no", false}),
         "query embedding failed: live embedding provider returned status 404: no", false},
        {std::vector<llm::Vector>{}, "embedding provider returned no vector for the query", true},
    };
    // Not const, because the answer is moved into the embedder; message and retryable stay intact
    // for the checks.
    for (auto& c : cases) {
        enable(std::move(c.answer));
        Json answer = call(R"({"query":"parse"})");
        // Unlike bad arguments, these failures arrive inside a normal tool result, with a text
        // code instead of a JSON-RPC number.
        EXPECT_EQ(answer["ok"], false);
        EXPECT_EQ(answer["error"]["code"], "llm-provider-error");
        EXPECT_EQ(answer["error"]["message"], c.message);
        EXPECT_EQ(answer["error"]["retryable"], c.retryable) << c.message;
    }
}

TEST_F(SemanticSearch, AMissingSidecarIsCreatedEmpty) {
    enable(std::vector<llm::Vector>{{1, 0}});
    const auto sidecar = storage::embeddings::embeddings_db_path(fx.server.project_root);
    // Makes sure no database file is there, while the directory made in SetUp remains. The call
    // must then create the file and answer with an empty ranking instead of failing.
    std::filesystem::remove(sidecar);
    Json answer = call(R"({"query":"parse"})");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["result"]["page"]["total"], 0);
    EXPECT_TRUE(std::filesystem::exists(sidecar));
}

} // namespace
} // namespace quillmark::mcp::tools::semantic
