// entity_neighborhood_get through the dispatcher: the nine buckets and their cut, the container,
// blocked subjects, the inferred tier without LLM state, and the refusals.
#include <gtest/gtest.h>

#include "mcp/session/session_fixture.h"
#include "mcp/tools/graph/graph_fixture.h"
#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using testing::GraphFixture;

constexpr const char* kSubject = "py:class:m.E";

// The result has one array under each of these names and a flag of the same name in its
// "truncated" object, so the tests can check all buckets in one loop.
const char* const kBuckets[] = {"callees",        "callers",    "contained",     "imports_in",  "imports_out",
                                "references_in",  "references_out", "relations_in", "relations_out"};

// Two neighbours in every bucket.
void add_neighbourhood(GraphFixture& fx) {
    // The module is the subject's parent, so it is stored first. The container is found through
    // that parent link; no "contains" edge to the subject is written.
    fx.index.entity({.id = "py:module:m", .kind = "module", .plugin = "py"});
    fx.index.entity({.id = kSubject, .kind = "class", .plugin = "py", .parent = "py:module:m"});
    // Each row fills one bucket: `outgoing` puts the subject at the "from" end, and the prefix
    // keeps the neighbours of one bucket apart from the rest. The incoming inherits_from lands in
    // relations_in, and the outgoing implements in relations_out.
    struct Pair {
        const char* kind;
        bool outgoing;
        const char* prefix;
    } pairs[] = {{"calls", false, "c"},   {"calls", true, "d"},      {"contains", true, "k"},
                 {"references", false, "r"}, {"references", true, "s"}, {"imports", false, "i"},
                 {"imports", true, "o"},  {"inherits_from", false, "x"}, {"implements", true, "y"}};
    for (const auto& p : pairs) {
        // Two neighbours per bucket are the fewest that let a limit of 1 cut every one of them.
        // The numbering also fixes which is expected first, as with c1 before c2.
        for (int n = 1; n <= 2; ++n) {
            const std::string other = std::string("py:function:") + p.prefix + std::to_string(n);
            fx.index.entity({.id = other, .plugin = "py"});
            fx.index.edge({.kind = p.kind, .from = p.outgoing ? kSubject : other, .to = p.outgoing ? other : kSubject});
        }
    }
}

TEST(EntityNeighborhoodGet, EveryBucketIsCutToTheLimitAndSaysSo) {
    GraphFixture fx;
    add_neighbourhood(fx);
    const Json whole = fx.envelope("entity_neighborhood_get", {{"id", kSubject}});
    EXPECT_EQ(whole["ok"], true);
    const Json& all = whole["result"];
    // The exact size matters as well as the flags: a tenth key, or a missing one, would not show
    // up in the loop below.
    ASSERT_EQ(all["truncated"].size(), 9u);
    for (const char* bucket : kBuckets) {
        EXPECT_EQ(all[bucket].size(), 2u) << bucket;
        EXPECT_EQ(all["truncated"][bucket], false) << bucket;
    }
    // Row shapes differ between buckets: a caller row wraps the neighbour in "entity", a contained
    // row is the entity itself, and a relation row also names the edge kind.
    EXPECT_EQ(all["callers"][0]["entity"]["id"], "py:function:c1");
    EXPECT_EQ(all["contained"][0]["id"], "py:function:k1");
    EXPECT_EQ(all["relations_in"][0]["kind"], "inherits_from");
    EXPECT_EQ(all["container"]["id"], "py:module:m");
    EXPECT_EQ(all["entity"]["id"], kSubject);
    EXPECT_EQ(all["references_rolled_up"], false);
    // The two references hand the class on as a value: whoever receives it may call it.
    EXPECT_EQ(all["scope_excludes"], Json::array({"reference"}));
    // Follows from the exclusion above: as long as something that may lead to a call is left out,
    // the answer must not claim to be complete. The next_action text then counts the references
    // and names the call that lists them.
    EXPECT_EQ(all["traversal_complete"], false);
    EXPECT_EQ(all["next_action"],
              "2 reference(s) hand this entity on as a value (an argument, a stored, assigned or returned value) and "
              "whatever receives it may call it; they are NOT in `callers` (scope_excludes \"reference\"); list them "
              "with entity_call_site_list id=py:class:m.E role=callee kind=references");

    // Limit 0 is taken as 1: the first row of each bucket, and every entry true.
    const Json cut = fx.envelope("entity_neighborhood_get", {{"id", kSubject}, {"limit", 0}});
    // The outer flag stays false although every bucket was cut. Cuts are reported per bucket
    // inside the result, so a client that looks only at the envelope would miss them.
    EXPECT_EQ(cut["truncated"], false);
    EXPECT_EQ(cut["truncation_reason"], nullptr);
    ASSERT_EQ(cut["result"]["truncated"].size(), 9u);
    for (const char* bucket : kBuckets) {
        // Stops the test here if a bucket is empty, because its first element is read just below.
        ASSERT_EQ(cut["result"][bucket].size(), 1u) << bucket;
        EXPECT_EQ(cut["result"]["truncated"][bucket], true) << bucket;
        // The limit keeps the head of the list in the same order as the full answer; it does not
        // select other rows.
        EXPECT_EQ(cut["result"][bucket][0], all[bucket][0]) << bucket;
    }
}

TEST(EntityNeighborhoodGet, AMissingContainerOrNeighbourIsLeftOut) {
    GraphFixture fx;
    // The parent named below has no entity row, so enforcement must be off for that insert. The
    // missing container then has to come out as null instead of failing the call.
    fx.index.sql("PRAGMA foreign_keys = OFF");
    fx.index.entity({.id = "py:function:lonely", .parent = "py:module:gone"});
    fx.index.sql("PRAGMA foreign_keys = ON");
    const Json result = fx.envelope("entity_neighborhood_get", {{"id", "py:function:lonely"}})["result"];
    EXPECT_EQ(result["container"], nullptr);
    // Empty buckets are present as empty arrays, never null or absent, so clients can loop over
    // them without a check.
    for (const char* bucket : kBuckets) EXPECT_EQ(result[bucket], Json::array()) << bucket;
}

TEST(EntityNeighborhoodGet, BlockedSubjectsAnswerWithTheirRemediation) {
    // Written through the writer, as an analysis run stores an unscanned source.
    mcp::testing::SessionFixture fx;
    namespace cmd = storage::writer::cmd;
    // The commands must keep this order: the run is opened, its entities are sent, and the batch
    // is flushed before the first call so that they are there to be read.
    fx.index.ok(cmd::BeginRun{"r1", "2026-01-01T00:00:00.000Z", "{}", std::nullopt});
    auto blocked = quillmark::testing::entity_command("python:function:app.secret");
    // The block is an ordinary property of the entity, and its value selects the remediation text.
    // The two entities carry different reasons in order to tell the two texts apart.
    blocked.entity.properties = R"({"briefing_blocked":"unscanned_source"})";
    fx.index.ok(std::move(blocked));
    auto flagged = quillmark::testing::entity_command("python:function:app.bad");
    flagged.entity.properties = R"({"briefing_blocked":"secret_in_file"})";
    fx.index.ok(std::move(flagged));
    fx.index.ok(cmd::FlushRunBatch{});
    // This test runs on the session fixture, which has a writer but not the envelope helper of
    // GraphFixture, so the envelope is unpacked by hand.
    auto envelope = [&](const char* id) {
        const Json params{{"name", "entity_neighborhood_get"}, {"arguments", {{"id", id}}}};
        const Json out = dispatch_tool_call(fx.server, 1, &params, {});
        return base::parse_json(out["result"]["content"][0]["text"].get<std::string>()).value();
    };
    // The whole result is compared, so a blocked subject gives away nothing beyond these three
    // fields: no entity row, no container and no buckets.
    EXPECT_EQ(envelope("python:function:app.secret")["result"],
              Json({{"available", false},
                    {"briefing_blocked", "unscanned_source"},
                    {"remediation",
                     "Entity source file was not covered by the pre-ingest secret scan. Re-run with scanner coverage "
                     "for that path or fix the plugin source path before requesting a summary."}}));
    EXPECT_EQ(envelope("python:function:app.bad")["result"]["remediation"],
              "File flagged by pre-ingest secret scan. Fix the secret or whitelist via "
              ".kest/quillmark/secrets-baseline.yaml. See ADR-013.");
}

TEST(EntityNeighborhoodGet, InferredTierWithoutLlmStateIsRefusedAsDisabled) {
    GraphFixture fx;
    // Without this the inferred tier would be refused by policy, and neither of the two outcomes
    // below could be reached.
    fx.server.enable_write_tools = true;
    add_neighbourhood(fx);
    // Nothing to infer: the neighbourhood is read, with no counters.
    const Json quiet = fx.envelope("neighborhood", {{"id", kSubject}, {"confidence", "inferred"}});
    ASSERT_EQ(quiet["ok"], true) << quiet;
    EXPECT_EQ(quiet["stats_delta"], Json::object());
    EXPECT_EQ(quiet["result"]["callers"].size(), 2u);

    // The subject's own unresolved site needs the provider, which a session without LLM state lacks.
    fx.index.sql("UPDATE entities SET content_hash = 'h' WHERE id = '" + std::string(kSubject) + "'");
    fx.index.site({.caller = kSubject, .caller_hash = "h", .key = "k", .callee_expr = "helper"});
    // The same call as before now fails as a whole: ok is false, and the two callers that could
    // have been read are not returned as a partial answer.
    const Json envelope = fx.envelope("neighborhood", {{"id", kSubject}, {"confidence", "inferred"}});
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"]["code"], "llm-disabled");
    EXPECT_EQ(envelope["error"]["message"], "LLM inferred-edge dispatch is disabled and no cache row is available");
}

TEST(EntityNeighborhoodGet, RefusalsInReadingOrder) {
    GraphFixture fx;
    add_neighbourhood(fx);
    // Here confidence is read before limit, as the case with "maybe" and -1 shows, and the policy
    // check still precedes the list of allowed values. The last case shows that a large limit is
    // accepted, not refused.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "id must be a non-empty string"},
        {{{"id", 7}}, "id must be a non-empty string"},
        {{{"id", kSubject}, {"confidence", 1}}, "confidence must be a string"},
        {{{"id", kSubject}, {"confidence", "all"}},
         "confidence=inferred/all is disabled by MCP tool policy because it may call an LLM and write inferred-edge "
         "cache rows"},
        {{{"id", kSubject}, {"confidence", "maybe"}, {"limit", -1}},
         "confidence must be one of resolved, ambiguous, inferred"},
        {{{"id", kSubject}, {"limit", "5"}}, "limit must be a non-negative integer"},
        {{{"id", kSubject}, {"cursor", "5"}}, "unknown argument for entity_neighborhood_get: cursor"},
        {{{"id", kSubject}, {"limit", 500}}, "answered"},
    };
    for (const auto& [arguments, text] : cases)
        EXPECT_EQ(fx.refusal("entity_neighborhood_get", arguments), text) << arguments;
    // An unknown id passes the argument checks and is answered with the shared not-found envelope.
    EXPECT_EQ(fx.envelope("entity_neighborhood_get", {{"id", "py:class:none"}}),
              entity_not_found_envelope("py:class:none"));
}

} // namespace
} // namespace quillmark::mcp
