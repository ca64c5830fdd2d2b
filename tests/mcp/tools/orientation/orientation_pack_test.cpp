// entity_orientation_pack_get through the dispatcher: the refusals in reading order, the error
// envelopes, and the packet's sections, warnings and truncation for the outcomes of the core.
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/tools/facets/fake_tracker.h"
#include "mcp/tools/graph/graph_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::GraphFixture;

// Asks the dispatcher for orientation packs over a tiny index and compares the answers as JSON.
// Each test builds its own PackFixture, adds rows or swaps server settings where its case needs
// them, then calls `refusal` for the text of a rejected call or `envelope` for a structured
// answer. Rows and settings have to be in place before the call they are meant to affect. Expected
// counts, paths and warnings follow from the fixture's two functions and single call edge, so
// changing the fixture shifts results in several tests.
constexpr const char* kTool = "entity_orientation_pack_get";
constexpr const char* kFormRefusal = "provide exactly one of: `entity` (id), or `file` + `line`";
// With no tracker set on the server, a packet that has a primary entity carries this text. Tests
// that compare the whole `warnings` array must list it, and at its place in the order.
constexpr const char* kIssuesWarning =
    "Brindlet issues unavailable (brindlet-disabled); the related-issues section is empty for lack of data, not "
    "lack of issues.";
constexpr const char* kCutWarning = "Some neighbor lists were truncated; see `omitted` for counts.";

// A project file `a.py` of 30 lines holding the function `a.f` on lines 5 to 9, which calls
// `a.g`.
struct PackFixture : GraphFixture {
    std::string path;

    PackFixture() {
        quillmark::testing::write_file(index.dir() / "a.py", std::string(30, '\n'));
        // `canonical` fails on a missing file, so the write has to come first. It also resolves
        // symbolic links in the temporary directory's own path, so the stored path contains none.
        path = fs::canonical(index.dir() / "a.py").string();
        index.entity({.id = "py:module:a", .kind = "module", .path = path, .line_start = 1, .line_end = 30});
        // The hash `h` is repeated in the `summary_cache` row of the cached summary test; the two
        // must stay equal for that row to count.
        index.entity({.id = "py:function:a.f", .parent = "py:module:a", .path = path, .line_start = 5, .line_end = 9,
                      .content_hash = "h"});
        index.entity({.id = "py:function:a.g", .parent = "py:module:a"});
        // This one edge yields the single execution path, the single callee and the fourth
        // suggested read that later tests expect.
        index.edge({.kind = "calls", .from = "py:function:a.f", .to = "py:function:a.g"});
    }
};

// Pins which fault wins when several could be reported. For the form check a null `line` still
// counts as given: beside an entity it breaks the form, while beside a file it passes the form and
// is then refused as not an integer.
TEST(EntityOrientationPackGet, RefusalsInReadingOrder) {
    PackFixture fx;
    // Each row pairs arguments with the refusal expected for them; the text `answered` marks rows
    // that must get through without one.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), kFormRefusal},
        {{{"entity", "py:function:a.f"}, {"line", nullptr}}, kFormRefusal},
        {{{"entity", "py:function:a.f"}, {"line", 3}}, kFormRefusal},
        {{{"entity", "py:function:a.f"}, {"file", "a.py"}}, kFormRefusal},
        {{{"file", "a.py"}}, kFormRefusal},
        {{{"line", 3}}, kFormRefusal},
        // include is judged before the form, even when both are wrong.
        {{{"include", "issues"}}, "include must be an array of strings"},
        {{{"include", nullptr}, {"entity", "py:function:a.f"}}, "include must be an array of strings"},
        {{{"include", {"issues", 1}}, {"entity", "py:function:a.f"}}, "each include entry must be a string"},
        {{{"include", {"Issues"}}}, "include entries must be one of: tarnwick, findings, issues"},
        {{{"file", "a.py"}, {"line", 2.5}}, "line must be an integer"},
        {{{"file", "a.py"}, {"line", "12"}}, "line must be an integer"},
        {{{"file", "a.py"}, {"line", nullptr}}, "line must be an integer"},
        {{{"file", "a.py"}, {"line", 0}}, "line must be a positive integer"},
        {{{"file", "a.py"}, {"line", -3}}, "line must be a positive integer"},
        {{{"entity", "py:function:a.f"}, {"depth", 2}}, "unknown argument for entity_orientation_pack_get: depth"},
        // An empty or non-string target counts as not given.
        {{{"entity", ""}, {"file", "a.py"}, {"line", 6}}, "answered"},
        {{{"entity", 5}, {"file", "a.py"}, {"line", 6}}, "answered"},
        {{{"entity", "py:function:a.f"}, {"file", ""}}, "answered"},
        {{{"entity", "py:function:a.f"}, {"include", Json::array()}}, "answered"},
    };
    for (const auto& [arguments, text] : cases) EXPECT_EQ(fx.refusal(kTool, arguments), text) << arguments;
}

TEST(EntityOrientationPackGet, UnknownIdsAndPathsOutOfTheProjectAreErrorEnvelopes) {
    PackFixture fx;
    EXPECT_EQ(fx.envelope(kTool, {{"entity", "py:function:none"}}),
              tool_error_envelope(ToolErrorKind::EntityNotFound, "no entity with the given id", false));
    // The fixture writes no such file above the project directory, so the path is both outside the
    // project and absent.
    const Json escaped = fx.envelope(kTool, {{"file", "../a.py"}, {"line", 1}});
    EXPECT_EQ(escaped["error"]["code"], "invalid-path");
    EXPECT_EQ(escaped["error"]["retryable"], false);
    // Either prefix passes, so the test does not fix whether looking the path up or judging its
    // location fails first. The code and the retry flag are the same in both cases.
    EXPECT_TRUE(escaped["error"]["message"].get<std::string>().starts_with("io error: ") ||
                escaped["error"]["message"].get<std::string>().starts_with("invalid source path: "))
        << escaped;
}

TEST(EntityOrientationPackGet, ThePacketOfAnEntityByIdAndAtItsLine) {
    PackFixture fx;
    // The call uses the shorter name `orientation_pack` instead of `kTool`, which also checks that
    // the dispatcher accepts it for the same packet.
    const Json envelope = fx.envelope("orientation_pack", {{"entity", "py:function:a.f"}});
    ASSERT_EQ(envelope["ok"], true) << envelope;
    EXPECT_EQ(envelope["truncated"], false);
    EXPECT_EQ(envelope["truncation_reason"], nullptr);
    const Json& pack = envelope["result"];
    std::vector<std::string> keys;
    for (const auto& [key, value] : pack.items()) keys.push_back(key);
    // The comparison is exact and in alphabetical order, so a section added to or dropped from the
    // packet fails here. `dossier` is absent because no `include` was given.
    EXPECT_EQ(keys, (std::vector<std::string>{"entity_context", "execution_paths", "health", "issues", "neighbors",
                                              "omitted", "primary_entity", "source", "suggested_next_reads",
                                              "warnings"}));
    EXPECT_EQ(pack["primary_entity"]["id"], "py:function:a.f");
    EXPECT_EQ(pack["neighbors"]["container"]["id"], "py:module:a");
    // A path is a list of ids that starts at the primary entity; the one call edge gives one path
    // of two ids.
    EXPECT_EQ(pack["execution_paths"]["paths"], Json::parse(R"([["py:function:a.f","py:function:a.g"]])"));
    EXPECT_EQ(pack["issues"], Json::parse(R"({"available":false,"brindlet_endpoint":null,"drifted":[],"matched":[],
        "message":"Brindlet integration is disabled","not_found":[],"reason":"brindlet-disabled",
        "result_kind":"unavailable"})"));
    EXPECT_EQ(pack["warnings"], Json::array({kIssuesWarning}));
    // PackFixture records no run, hence `never_analyzed`. `llm` and `brindlet` stay null until a
    // status record is set on the server.
    EXPECT_EQ(pack["health"], Json::parse(R"({"brindlet":null,"index":{"degraded":false,"last_analyzed_at":null,
        "scan_truncated":false,"staleness":"never_analyzed"},"llm":null,"sei":{"populated":false,"supported":true}})"));
    // Three reads concern the primary entity itself; the fourth, at index 3, points at its first
    // callee, `a.g`.
    EXPECT_EQ(pack["suggested_next_reads"].size(), 4u);
    EXPECT_EQ(pack["suggested_next_reads"][3]["args"], Json({{"entity", "py:function:a.g"}}));
    EXPECT_EQ(pack["omitted"]["execution_paths_truncated"], false);
    EXPECT_EQ(pack["omitted"]["execution_paths_truncation_reason"], nullptr);
    EXPECT_EQ(pack["omitted"]["callees"], 0);
    // Pins the number of keys in `omitted`, so a counter cannot be added or lost unnoticed.
    EXPECT_EQ(pack["omitted"].size(), 11u);

    // The same entity at a line of its file, relative or absolute.
    for (const Json& file : {Json("a.py"), Json(fx.path)}) {
        const Json at_line = fx.envelope(kTool, {{"file", file}, {"line", 6}})["result"];
        EXPECT_EQ(at_line["primary_entity"]["id"], "py:function:a.f") << file;
        EXPECT_EQ(at_line["entity_context"]["query_line"], 6) << file;
        EXPECT_EQ(at_line["entity_context"]["containing_stack"].size(), 2u) << file;
    }
}

TEST(EntityOrientationPackGet, ALineNothingCoversStillAnswersAPacket) {
    PackFixture fx;
    const Json envelope =
        fx.envelope(kTool, {{"file", "a.py"}, {"line", 31}, {"include", {"tarnwick", "findings"}}});
    ASSERT_EQ(envelope["ok"], true) << envelope;
    EXPECT_EQ(envelope["truncated"], false);
    const Json& pack = envelope["result"];
    for (const char* key : {"primary_entity", "neighbors", "source", "execution_paths"})
        EXPECT_EQ(pack[key], nullptr) << key;
    EXPECT_EQ(pack["issues"], Json({{"available", false}, {"reason", "no primary entity at this location"}}));
    // The second warning quotes in parentheses the reason held by the issues section, so it
    // differs here from the text for a disabled tracker.
    EXPECT_EQ(pack["warnings"],
              Json::array({"No entity spans this location; only the enclosing scope (if any) is reported \u2014 not "
                           "a guaranteed absence of code.",
                           "Brindlet issues unavailable (no primary entity at this location); the related-issues "
                           "section is empty for lack of data, not lack of issues."}));
    EXPECT_EQ(pack["suggested_next_reads"], Json::array());
    // With no primary entity there are no neighbor lists, so their counters are left out instead
    // of being reported as zero.
    EXPECT_EQ(pack["omitted"],
              Json({{"execution_paths_truncated", false}, {"execution_paths_truncation_reason", nullptr}}));
    // The sections asked for are present but marked unavailable; `issues` was not asked for and is
    // missing from the dossier.
    EXPECT_EQ(pack["dossier"], Json::parse(R"({"findings":{"available":false,"findings":[]},
        "summary_available":false,"tarnwick":{"available":false,"reason":"no primary entity"}})"));
    EXPECT_FALSE(pack.contains("tarnwick_findings"));
}

TEST(EntityOrientationPackGet, ElevenCallersCutTheBucketAndMarkTheEnvelope) {
    PackFixture fx;
    for (int i = 0; i < 11; ++i) {
        // Padding to two digits gives `c00` to `c10`, ids of equal width whose text order is also
        // their numeric order.
        const std::string caller = fmt::format("py:function:a.c{:02}", i);
        fx.index.entity({.id = caller});
        fx.index.edge({.kind = "calls", .from = caller, .to = "py:function:a.f"});
    }
    const Json envelope = fx.envelope(kTool, {{"entity", "py:function:a.f"}});
    EXPECT_EQ(envelope["truncated"], true);
    EXPECT_EQ(envelope["truncation_reason"], "orientation-pack-bounds");
    const Json& pack = envelope["result"];
    // The callers list holds ten rows: 11 callers less 10 shown leaves 1 omitted, enough to mark
    // the whole envelope truncated.
    EXPECT_EQ(pack["omitted"]["callers"], 1);
    EXPECT_EQ(pack["neighbors"]["callers"].size(), 10u);
    EXPECT_EQ(pack["warnings"], Json::array({kIssuesWarning, kCutWarning}));
}

TEST(EntityOrientationPackGet, AnEdgeCapCutMarksThePathsAndTheEnvelope) {
    PackFixture fx;
    // With no edges allowed, the fixture's single call edge is already over the limit.
    fx.server.execution_path_max_edges = 0;
    const Json envelope = fx.envelope(kTool, {{"entity", "py:function:a.f"}});
    EXPECT_EQ(envelope["truncation_reason"], "orientation-pack-bounds");
    const Json& pack = envelope["result"];
    EXPECT_EQ(pack["omitted"]["execution_paths_truncated"], true);
    EXPECT_EQ(pack["omitted"]["execution_paths_truncation_reason"], "edge-cap");
    EXPECT_EQ(pack["warnings"].back(), "Execution paths were truncated; see `omitted.execution_paths_truncation_reason`.");
}

TEST(EntityOrientationPackGet, AStaleIndexWarnsWithoutMarkingTheEnvelope) {
    PackFixture fx;
    // Completion in 2999 is later than the write time of `a.py`, so that file cannot be what makes
    // the index stale.
    fx.index.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status, analyzed_at_commit) VALUES "
                 "('r', '2026-01-01T00:00:00.000Z', '2999-01-01T00:00:00.000Z', '{}', '{}', 'completed', 'abc')");
    // `gone.py` is not written to disk here. With `a.py` ruled out by the run's date, this row is
    // what turns the index stale: a source that cannot be found counts like a newer one.
    fx.index.entity({.id = "py:module:gone", .kind = "module", .path = "gone.py"});
    const Json envelope = fx.envelope(kTool, {{"entity", "py:function:a.f"}});
    EXPECT_EQ(envelope["truncated"], false);
    EXPECT_EQ(envelope["result"]["health"]["index"]["staleness"], "stale");
    EXPECT_EQ(envelope["result"]["entity_context"]["freshness"], envelope["result"]["health"]["index"]);
    // The stale warning comes before the one about issues, and neither sets `truncated`.
    EXPECT_EQ(envelope["result"]["warnings"],
              Json::array({"Index is stale: at least one ingested source file is newer than the last analyze run. "
                           "Re-run `quillmark analyze`.",
                           kIssuesWarning}));
}

TEST(EntityOrientationPackGet, ATrackerWithoutAssociationsGivesAnEmptyIssuesSectionWithoutItsWarning) {
    PackFixture fx;
    // A tracker that is present but holds no associations differs from a missing one: the section
    // is available and simply has no matches.
    fx.server.brindlet = std::make_shared<testing::FakeTracker>();
    const Json pack = fx.envelope(kTool, {{"entity", "py:function:a.f"}, {"include", Json::array()}})["result"];
    EXPECT_EQ(pack["issues"]["available"], true);
    EXPECT_EQ(pack["issues"]["result_kind"], "no_matches");
    EXPECT_FALSE(pack["issues"].contains("tarnwick_findings"));
    EXPECT_EQ(pack["warnings"], Json::array());
    // An empty `include` array acts like an absent one, so no dossier is built.
    EXPECT_FALSE(pack.contains("dossier"));
}

TEST(EntityOrientationPackGet, ABlockedPrimaryAnswersItsRefusalOnly) {
    PackFixture fx;
    fx.index.entity({.id = "py:function:a.hidden", .properties = R"({"briefing_blocked":"secret_in_file"})"});
    const Json envelope = fx.envelope(kTool, {{"entity", "py:function:a.hidden"}, {"include", {"issues"}}});
    EXPECT_EQ(envelope["truncated"], false);
    // Equality over the whole result shows that no other section gets out for a blocked entity,
    // not even the dossier requested through `include`. The reason is copied from the entity's
    // properties.
    EXPECT_EQ(envelope["result"],
              Json({{"available", false},
                    {"briefing_blocked", "secret_in_file"},
                    {"primary_entity", nullptr},
                    {"remediation", "File flagged by pre-ingest secret scan. Fix the secret or whitelist via "
                                    ".kest/quillmark/secrets-baseline.yaml. See ADR-013."}}));
}

TEST(EntityOrientationPackGet, TheDossierFoldsTheSectionsAskedFor) {
    PackFixture fx;
    fx.index.run("r1");
    // The finding refers to run `r1`, which is recorded before it.
    fx.index.finding({.id = "f1", .run_id = "r1", .entity_id = "py:function:a.f"});
    fx.index.taint_fact("py:function:a.f");

    const Json issues_only = fx.envelope(kTool, {{"entity", "py:function:a.f"}, {"include", {"issues", "issues"}}});
    const Json& dossier = issues_only["result"]["dossier"];
    // Naming `issues` twice folds it once: the two keys are `issues` and `summary_available`.
    EXPECT_EQ(dossier.size(), 2u);
    EXPECT_EQ(dossier["issues"], issues_only["result"]["issues"]);
    EXPECT_EQ(dossier["summary_available"], false);
    EXPECT_EQ(issues_only["truncated"], false);

    const Json both = fx.envelope(kTool, {{"entity", "py:function:a.f"}, {"include", {"findings", "tarnwick"}}});
    const Json& findings = both["result"]["dossier"]["findings"];
    // The finding list loses its own `entity` key inside the dossier, whereas the `tarnwick`
    // section below keeps one.
    EXPECT_FALSE(findings.contains("entity"));
    ASSERT_EQ(findings["findings"].size(), 1u);
    EXPECT_EQ(findings["page"]["total"], 1);
    const Json& tarnwick = both["result"]["dossier"]["tarnwick"];
    EXPECT_EQ(tarnwick["result_kind"], "present");
    EXPECT_EQ(tarnwick["entity"]["id"], "py:function:a.f");
    EXPECT_FALSE(both["result"]["dossier"].contains("issues"));
}

// Holds today at 2026-03-01, so the ages of cached summaries do not depend on the day the test
// runs.
class FixedClock final : public Clock {
public:
    std::string now_text() const override { return "2026-03-01T08:00:00Z"; }
};

TEST(EntityOrientationPackGet, ACachedSummaryCountsUntilItOutlivesItsMaximumAge) {
    PackFixture fx;
    fx.server.clock = std::make_shared<FixedClock>();
    // Replaces the cached row on each call so that only `created_at` varies. The doubled braces
    // come out of `fmt::format` as a plain `{}`.
    auto available = [&](const char* created_at) {
        fx.index.sql(fmt::format(
            "DELETE FROM summary_cache; INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, "
            "model_tier, guidance_fingerprint, summary_json, cost_usd, tokens_input, tokens_output, created_at, "
            "last_accessed_at, caller_count, fan_out) VALUES ('py:function:a.f', 'h', 'leaf-v1', "
            "'anthropic/claude-sonnet-4.6', 'guidance-empty', '{{}}', 0, 0, 0, '{}', '{}', 0, 1)",
            created_at, created_at));
        return fx.envelope(kTool, {{"entity", "py:function:a.f"}, {"include", {"issues"}}})["result"]["dossier"]
                                  ["summary_available"];
    };
    EXPECT_EQ(available("2025-09-02T23:00:00Z"), true);  // 180 days before today
    // Age is counted between calendar dates, not elapsed hours. This row is 180 days and 9 hours
    // old, which would still be 180 whole days, but the dates lie 181 apart and the limit is 180.
    EXPECT_EQ(available("2025-09-01T23:00:00Z"), false); // 181
    EXPECT_EQ(available("yesterday"), true);             // unreadable: not expired
    // The unreadable row still counted as available, so it has to go before the case of an empty
    // cache can be checked.
    fx.index.sql("DELETE FROM summary_cache");
    EXPECT_EQ(fx.envelope(kTool, {{"entity", "py:function:a.f"}, {"include", {"findings"}}})["result"]["dossier"]
                                 ["summary_available"],
              false);
}

TEST(EntityOrientationPackGet, HealthShowsTheSessionsSettingsRecord) {
    PackFixture fx;
    McpStatusRecord record;
    record.llm.provider = "openrouter";
    record.llm.live = true;
    record.brindlet.configured_url = "http://127.0.0.1:9";
    record.brindlet.resolution_source = "config";
    fx.server.status = record;
    const Json health = fx.envelope(kTool, {{"entity", "py:function:a.f"}})["result"]["health"];
    // Fields the test leaves unset show the record's defaults, among them the 180 days of
    // `cache_max_age_days`.
    EXPECT_EQ(health["llm"], Json::parse(R"({"allow_live_provider":false,"cache_max_age_days":180,"enabled":false,
        "live":true,"next_action":null,"provider":"openrouter"})"));
    EXPECT_EQ(health["brindlet"], Json::parse(R"({"configured_url":"http://127.0.0.1:9","enabled":false,
        "resolution_source":"config","resolved_url":null})"));
}

} // namespace
} // namespace quillmark::mcp
