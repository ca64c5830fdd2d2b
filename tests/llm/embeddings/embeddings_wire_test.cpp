// The embeddings request body, the reading of replies and the matching of data to inputs.
#include "llm/embeddings/embeddings_wire.h"

#include <gtest/gtest.h>

#include "llm/core/token_estimate.h"

namespace quillmark::llm {
namespace {

TEST(EmbeddingsWire, RequestBodyHasInputsInOrderThenModel) {
    std::vector<std::string> inputs{"b\n\"q\"", "a", "é"};
    // Inputs keep the caller's order, since replies refer to them by position. The model name is
    // not trimmed, and é is written as it is, not as an escape.
    EXPECT_EQ(embeddings_request_body(inputs, " m "), R"({"input":["b\n\"q\"","a","é"],"model":" m "})");
}

TEST(EmbeddingsWire, RequestBodyReplacesInvalidUtf8) {
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, so
    // the body stays valid and the input keeps its place.
    std::vector<std::string> inputs{std::string("x\xff", 2)};
    EXPECT_EQ(embeddings_request_body(inputs, "m"), "{\"input\":[\"x\xEF\xBF\xBD\"],\"model\":\"m\"}");
}

TEST(EmbeddingsWire, ReadsDataAndIgnoresOtherMembers) {
    // The second datum has no index, and both the top level and the first datum carry members the
    // reader does not use.
    auto data = parse_embeddings_response(
        R"({"object":"list","usage":{},"data":[{"embedding":[1,2.5],"index":1,"x":0},{"embedding":[]}]})");
    ASSERT_TRUE(data.ok()) << data.error().message();
    ASSERT_EQ(data->size(), 2u);
    EXPECT_EQ((*data)[0].embedding, (Vector{1.0f, 2.5f}));
    EXPECT_EQ((*data)[0].index, 1u);
    EXPECT_EQ((*data)[1].index, 0u); // absent index reads as 0
}

TEST(EmbeddingsWire, ReplyShapeErrorsNameWhatWasExpected) {
    struct Case {
        const char* body;
        const char* message;
    };
    // The bodies go wrong one level deeper at a time: the reply, data, a datum, then its fields.
    // An index of null is an error although an absent one reads as 0, and -1 is reported as a bad
    // value but 1.5 as a bad type.
    const Case cases[] = {
        {R"("text")", R"(invalid type: string "text", expected struct EmbeddingsResponse)"},
        {"[]", "invalid type: sequence, expected struct EmbeddingsResponse"},
        {"{}", "missing field `data`"},
        {R"({"data":{}})", "invalid type: map, expected a sequence"},
        {R"({"data":[7]})", "invalid type: integer `7`, expected struct EmbeddingDatum"},
        {R"({"data":[{"index":0}]})", "missing field `embedding`"},
        {R"({"data":[{"embedding":["x"]}]})", R"(invalid type: string "x", expected f32)"},
        {R"({"data":[{"embedding":[],"index":-1}]})", "invalid value: integer `-1`, expected u64"},
        {R"({"data":[{"embedding":[],"index":null}]})", "invalid type: null, expected u64"},
        {R"({"data":[{"embedding":[],"index":1.5}]})", "invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& c : cases) {
        auto data = parse_embeddings_response(c.body);
        ASSERT_FALSE(data.ok()) << c.body;
        EXPECT_EQ(data.error().message(), c.message) << c.body;
    }
    // Only the position is checked for text that is not JSON; the rest of that message is left
    // open.
    auto not_json = parse_embeddings_response("<html>");
    ASSERT_FALSE(not_json.ok());
    EXPECT_NE(not_json.error().message().find("at line 1 column 1"), std::string::npos) << not_json.error().message();
}

// The pairs are written index first, while EmbeddingDatum takes the vector first, so the order is
// swapped here.
std::vector<EmbeddingDatum> data_of(std::initializer_list<std::pair<std::uint64_t, Vector>> items) {
    std::vector<EmbeddingDatum> out;
    for (const auto& [index, vec] : items) out.push_back(EmbeddingDatum{vec, index});
    return out;
}

TEST(EmbeddingsWire, MatchesByIndexNotPosition) {
    // The last two arguments are the number of inputs and the expected dimensions. The datum with
    // index 1 comes first in the reply but must end up second.
    auto vectors = match_embeddings(data_of({{1, {1, 1}}, {0, {0, 0}}}), 2, 2);
    ASSERT_TRUE(vectors.ok()) << vectors.error().message();
    EXPECT_EQ(*vectors, (std::vector<Vector>{{0, 0}, {1, 1}}));
}

TEST(EmbeddingsWire, MatchFailuresAreNotRetryable) {
    struct Case {
        std::vector<EmbeddingDatum> data;
        std::size_t inputs;
        const char* message;
    };
    // All cases expect one dimension. In the second, two data for two inputs pass the count, but
    // the valid indices are 0 and 1, so 2 is refused.
    const Case cases[] = {
        // the count is checked before any index
        {data_of({{9, {1}}, {9, {1}}, {9, {1}}}), 2, "response returned 3 embeddings for 2 inputs"},
        {data_of({{0, {1}}, {2, {1}}}), 2, "embedding index 2 out of range"},
        {data_of({{0, {1, 2}}, {1, {1}}}), 2, "embedding has 2 dims, expected 1"},
        // two data without index both land in slot 0
        {data_of({{0, {1}}, {0, {2}}}), 2, "missing embedding for input index 1"},
    };
    for (const auto& c : cases) {
        auto vectors = match_embeddings(c.data, c.inputs, 1);
        ASSERT_FALSE(vectors.ok()) << c.message;
        const auto* e = vectors.error().find<EmbeddingError>();
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(e->is<EmbeddingError::InvalidResponse>());
        EXPECT_FALSE(e->retryable());
        EXPECT_EQ(vectors.error().message(), std::string("invalid live embedding response: ") + c.message);
    }
}

TEST(TokenEstimate, QuarterOfScalarValuesRoundedUpAtLeastOne) {
    struct Case {
        std::string text;
        std::uint64_t tokens;
    };
    // The count is of scalar values, not bytes: five é give 5/4, rounded up to 2, where their 10
    // bytes would give 3. Five emoji also give 2, although they take 20 bytes.
    const Case cases[] = {{"", 1}, {"a", 1}, {"abcd", 1}, {"abcde", 2}, {"ééééé", 2}, {"日本語の", 1}, {"😀😀😀😀😀", 2}};
    for (const auto& c : cases) EXPECT_EQ(estimate_text_tokens(c.text), c.tokens) << c.text;
    std::vector<std::string> texts{"", "abcde"};
    // Each text is rounded on its own: 1 for the empty one plus 2 for five characters. The minimum
    // of one applies per text, so an empty list gives 0.
    EXPECT_EQ(estimate_texts_tokens(texts), 3u);
    EXPECT_EQ(estimate_texts_tokens({}), 0u);
}

} // namespace
} // namespace quillmark::llm
