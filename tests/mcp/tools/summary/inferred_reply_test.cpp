// Reading an inferred-calls answer into edge rows: the accepted shapes, the strict refusals,
// the edge cap, how an edge is tied to a call site, and the properties each row carries.
#include "mcp/tools/summary/inferred_reply.h"

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace quillmark::mcp::tools::summary {
namespace {

using base::Json;
using storage::query::UnresolvedCallSiteRow;

// Only the key and the start vary. The end is start + 4, so a site at 10 ends at 14, which the row
// and prompt tests below rely on.
UnresolvedCallSiteRow site(std::string key, std::int64_t start) {
    return {"c", "h", std::move(key), 0, std::string("f1"), start, start + 4, "obj.run"};
}

// The cache key repeats the caller "c" and the hash "h" that site() writes, so lookup and sites
// describe the same state of one caller.
InferredLookup lookup_with(std::vector<UnresolvedCallSiteRow> sites) {
    InferredLookup lookup;
    lookup.caller.id = "c";
    lookup.unresolved_sites = std::move(sites);
    lookup.cache_key = {"c", "h", "m", "inferred-calls-v1"};
    return lookup;
}

// The targets and site start offsets of the rows, or the error message.
std::string read(const InferredLookup& lookup, std::string_view answer, std::uint64_t cap = 8) {
    auto parsed = parse_inferred_calls_response(lookup, answer, cap);
    if (auto* error = std::get_if<ToolError>(&parsed)) {
        EXPECT_EQ(error->kind, ToolErrorKind::LlmInvalidJson);
        EXPECT_TRUE(error->retryable);
        // The parser leaves the counters empty; token counts join the error further up, where the
        // usage is known.
        EXPECT_EQ(error->stats_delta, Json::object());
        return "error: " + error->message;
    }
    // Rows are joined in the order they come, so the expected text checks order as well. An empty
    // result means an accepted answer without rows, which the error prefix keeps apart from a
    // refusal.
    std::string out;
    for (const auto& row : std::get<std::vector<storage::writer::InferredEdge>>(parsed))
        out += "[" + row.to_id + "@" + std::to_string(row.source_byte_start) + "]";
    return out;
}

TEST(InferredCallsReply, ShapesCapAndSiteBinding) {
    const InferredLookup one = lookup_with({site("k1", 10)});
    const InferredLookup two = lookup_with({site("k1", 10), site("k2", 20)});
    // Two sites share one key here; the expected "[T@30]" shows that the later site wins.
    const InferredLookup twins = lookup_with({site("k", 10), site("k", 30)});
    struct Case {
        // A temporary bound through brace initialisation, as lookup_with({}) is below, lives as
        // long as the array. Giving Case a constructor would end that and leave the reference
        // dangling.
        const InferredLookup& lookup;
        std::string answer;
        // Limits how many edges of the answer are examined, not how many rows come out: with a cap
        // of 2 and a blank first target, only B is left and C is never reached.
        std::uint64_t cap;
        std::string expected;
    } cases[] = {
        {one, R"({"edges":[]})", 8, ""},
        {one, "{}", 8, ""},
        {one, "[]", 8, ""},
        {one, R"( {"edges":[],"note":"ignored"} )", 8, ""},
        {one, R"([[{"target_id":"T","site_key":"k1"}]])", 8, "[T@10]"},
        {one, R"({"edges":[["k1","T",0.5,null]]})", 8, "[T@10]"},
        // Without a site key an edge binds only the caller's one site.
        {one, R"({"edges":[{"target_id":"T"},{"target_id":"U","site_key":null}]})", 8, "[T@10][U@10]"},
        {two, R"({"edges":[{"target_id":"T"}]})", 8, ""},
        // The key matches exactly; an unknown one binds nothing.
        {two, R"({"edges":[{"target_id":"T","site_key":"k2"},{"target_id":"U","site_key":"K2"}]})", 8, "[T@20]"},
        {twins, R"({"edges":[{"target_id":"T","site_key":"k"}]})", 8, "[T@30]"},
        {lookup_with({}), R"({"edges":[{"target_id":"T"}]})", 8, ""},
        // The cap counts every edge examined, a skipped blank target too.
        {two, R"({"edges":[{"target_id":"A","site_key":"k1"},{"target_id":"B","site_key":"k1"},{"target_id":"C","site_key":"k1"}]})", 2, "[A@10][B@10]"},
        {two, R"({"edges":[{"target_id":"  ","site_key":"k1"},{"target_id":"B","site_key":"k1"},{"target_id":"C","site_key":"k1"}]})", 2, "[B@10]"},
        {one, R"({"edges":[{"target_id":" T ","site_key":"k1"}]})", 8, "[ T @10]"},
        // Refusals: the whole answer fails.
        {one, R"({"edges":[],"edges":[]})", 8, "error: inferred provider returned invalid JSON: duplicate field `edges`"},
        {one, R"({"edges":[{"target_id":"T","site_key":"k1"},{"site_key":"k1"}]})", 8,
         "error: inferred provider returned invalid JSON: missing field `target_id`"},
        {one, R"({"edges":[{"target_id":"T","target_id":"U"}]})", 8,
         "error: inferred provider returned invalid JSON: duplicate field `target_id`"},
    };
    for (const auto& c : cases) {
        const std::string got = read(c.lookup, c.answer, c.cap);
        if (c.expected.rfind("error: ", 0) == 0) {
            // Errors are compared by their beginning, since the parser may add detail after the
            // message; rfind with position 0 matches only at the start.
            EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.answer << " gave " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.answer;
        }
    }
}

TEST(InferredCallsReply, TextThatIsNoAnswerIsInvalidJson) {
    const InferredLookup one = lookup_with({site("k1", 10)});
    // Besides plain text this covers valid JSON of the wrong shape, text after a complete answer,
    // and a target that is not a string. One bad edge fails the whole answer.
    for (const std::string answer : {"not json", R"("edges")", "42", R"({"edges":{}})", R"({"edges":[]} trailing)",
                                     R"({"edges":[{"target_id":5}]})"}) {
        EXPECT_EQ(read(one, answer).rfind("error: inferred provider returned invalid JSON: ", 0), 0u) << answer;
    }
    // An answer past 1 MiB is not read at all, however well formed.
    std::string huge = R"({"edges":[],"pad":")" + std::string(kInferredAnswerMaxBytes, 'x') + R"("})";
    // The padding alone is as long as the limit, so the text is over it. Its JSON is well formed,
    // so only the size check can refuse it.
    EXPECT_EQ(read(one, huge).rfind("error: inferred provider returned invalid JSON: answer of ", 0), 0u);
}

TEST(InferredCallsReply, RowsCarryTheCallSiteAndTheCacheKey) {
    const InferredLookup one = lookup_with({site("k1", 10)});
    auto parsed = parse_inferred_calls_response(
        one, R"({"edges":[{"target_id":"T","site_key":"k1","confidence":0.9,"rationale":"r"},{"target_id":"U"}]})", 8);
    const auto& rows = std::get<std::vector<storage::writer::InferredEdge>>(parsed);
    // The second edge names no site and binds to the caller's only one, which is why its
    // properties show k1 as well.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].from_id, "c");
    EXPECT_EQ(rows[0].source_file_id, "f1");
    EXPECT_EQ(rows[0].source_byte_end, 14);
    // The keys come in alphabetical order without spaces, so the text can be compared exactly. The
    // cache key is its four fields joined with a bar.
    EXPECT_EQ(rows[0].properties_json,
              R"({"caller_content_hash":"h","inference_cache_key":"c|h|m|inferred-calls-v1","model_confidence":0.9,)"
              R"("model_id":"m","prompt_version":"inferred-calls-v1","rationale":"r","site_key":"k1"})");
    const Json second = base::parse_json(rows[1].properties_json).value();
    // A value the model left out is written as null and not dropped; at() would throw on a missing
    // key.
    EXPECT_EQ(second.at("model_confidence"), nullptr);
    EXPECT_EQ(second.at("rationale"), nullptr);
    EXPECT_EQ(second.at("site_key"), "k1");
}

TEST(InferredCallsReply, PromptTextsAreCompactArrays) {
    // No rows give an empty array, so the prompt still receives valid JSON.
    EXPECT_EQ(unresolved_sites_json({}), "[]");
    EXPECT_EQ(candidate_entities_json({}), "[]");
    EXPECT_EQ(unresolved_sites_json({site("k1", 10)}),
              R"([{"callee_expr":"obj.run","caller_content_hash":"h","caller_entity_id":"c","site_key":"k1",)"
              R"("site_ordinal":0,"source_byte_end":14,"source_byte_start":10,"source_file_id":"f1"}])");
    // Hash, path and line numbers stay unset to show that they are written as null, which gives
    // each candidate the same set of keys.
    storage::EntityRecord entity;
    entity.id = "t";
    entity.kind = "function";
    entity.name = "m.t";
    entity.short_name = "t";
    EXPECT_EQ(candidate_entities_json({entity}),
              R"([{"content_hash":null,"id":"t","kind":"function","name":"m.t","short_name":"t",)"
              R"("source_file_path":null,"source_line_end":null,"source_line_start":null}])");
}

} // namespace
} // namespace quillmark::mcp::tools::summary
