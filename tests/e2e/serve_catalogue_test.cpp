// The catalogue's finding, guidance, taint-fact and resolution tools over `quillmark serve` on a
// real index: one session per test, request lines on standard input, one answer line per request.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/must.h"
#include "support/project_index.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;

// Seeds an index with a module, a function, an SEI binding, findings, one taint fact and one
// guidance entity, then checks what the catalogue tools answer about them. The fixture fills the
// index before each test; a test then sends its calls in one serve session and reads the answers
// by position. Results and tool errors come inside an envelope that tool_envelope takes out, while
// refused arguments come as a JSON-RPC error on the answer itself. Pages and entity blocks are
// compared as compact JSON text, so a missing or added member fails too.
struct ServeCatalogue : ::testing::Test {
    ProjectIndex index;

    // Every row in one batch on one connection; the 75 findings f00 .. f74 from one recursive insert.
    void SetUp() override {
        // The recursive query adds a row while i < 74, so i runs from 0 to 74, and %02d pads the
        // ids so that their text order is their number order. The findings share one created_at,
        // so time alone cannot order them. The taint fact hangs on the function, which leaves the
        // module as the case without facts.
        index.exec(
            "INSERT INTO runs (id, started_at, config, stats, status) VALUES ('r1', 'x', '{}', '{}', 'completed');"
            "INSERT INTO entities (id, plugin_id, kind, name, short_name, source_file_path, properties, created_at, "
            "updated_at) VALUES "
            "('fixture:module:pkg.mod', 'fixture', 'module', 'pkg.mod', 'pkg.mod', 'src/pkg/mod.py', '{}', 'x', 'x'),"
            "('fixture:function:pkg.mod.f', 'fixture', 'function', 'pkg.mod.f', 'pkg.mod.f', 'src/pkg/mod.py', '{}', "
            "'x', 'x');"
            "INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) "
            "VALUES ('quillmark:eid:00000000000000000000000000000abc', 'fixture:module:pkg.mod', 'alive', 'r1', "
            "'r1', 'x');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 74) "
            "INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, entity_id, "
            "related_entities, message, evidence, properties, supports, supported_by, status, created_at, "
            "updated_at) SELECT printf('f%02d', i), 't', '1', 'r1', 'R', 'defect', 'WARN', 'fixture:module:pkg.mod', "
            "'[]', 'm', '{}', '{}', '[]', '[]', 'open', '2026-06-01T00:00:00Z', 'x' FROM n;"
            "INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, updated_at) VALUES "
            "('fixture:function:pkg.mod.f', '{\"tier\":2}', 'x');"
            "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) "
            "VALUES ('fixture:guidance:locks', 'fixture', 'guidance', 'locks', 'locks', "
            "'{\"scope_level\":\"module\",\"content\":\"take the lock\",\"match_rules\":[{\"type\":\"kind\","
            "\"value\":\"module\"}]}', 'x', 'x');");
    }
};

TEST_F(ServeCatalogue, FindingPagesAndTheirRefusals) {
    auto answers = serve_tool_answers(index.project, {
        {"entity_finding_list", {{"id", "fixture:module:pkg.mod"}}},
        {"entity_finding_list", {{"id", "fixture:module:pkg.mod"}, {"offset", 50}}},
        {"entity_finding_list", {{"id", "quillmark:eid:00000000000000000000000000000abc"}, {"limit", 0},
                                 {"offset", 18446744073709551615ull}}},
        {"entity_finding_list", {{"id", "fixture:module:nope"}}},
        {"project_finding_list", {{"filter", {{"kind", "warning"}, {"status", "closed"}}}}},
        {"project_finding_list", {{"filter", {{"severity", "warn"}}}, {"limit", 2}}},
        {"project_finding_list", {{"filter", nullptr}}},
    });
    // Answer 0 belongs to the session's initialize request, so seven calls give eight answers and
    // call n, counted from 1, is answers[n].
    ASSERT_EQ(answers.size(), 8u);
    // Without a limit a page holds 50, and 50 of 75 leaves 25 unread, hence truncated.
    EXPECT_EQ(base::dump_compact(tool_envelope(answers[1]).at("result").at("page")),
              R"({"limit":50,"offset":0,"returned":50,"total":75,"truncated":true})");
    EXPECT_EQ(tool_envelope(answers[1]).at("result").at("findings").at(0).at("id"), "f00");
    EXPECT_EQ(base::dump_compact(tool_envelope(answers[2]).at("result").at("page")),
              R"({"limit":50,"offset":50,"returned":25,"total":75,"truncated":false})");
    // The SEI reaches the same 75 findings as the locator, and limit 0 is raised to 1. The offset
    // is the largest 64-bit value: adding the limit in 64 bits would wrap to 0, which is below 75
    // and would wrongly read as truncated.
    EXPECT_EQ(base::dump_compact(tool_envelope(answers[3]).at("result").at("page")),
              R"({"limit":1,"offset":18446744073709551615,"returned":0,"total":75,"truncated":false})");
    // An unknown entity is a failed tool call, a result with isError set; a bad filter value below
    // is a protocol error with code -32602.
    EXPECT_EQ(answers[4].at("result").at("isError"), true);
    EXPECT_EQ(base::dump_compact(tool_envelope(answers[4]).at("error")),
              R"({"code":"entity-not-found","message":"entity fixture:module:nope was not found","retryable":false})");
    // The x delimiter is needed because the expected text itself contains a parenthesis followed
    // by a quote, which would end a plain raw string.
    EXPECT_EQ(base::dump_compact(answers[5].at("error")),
              R"x({"code":-32602,"message":"filter.kind must be one of defect | fact | classification | metric | )x"
              R"x(suggestion (got \"warning\")"})x");
    const Json warn = tool_envelope(answers[6]).at("result");
    // The filter is echoed as it was applied: lower-case warn became WARN, and members not given
    // are null.
    EXPECT_EQ(base::dump_compact(warn.at("filter")), R"({"kind":null,"severity":"WARN","status":null})");
    EXPECT_EQ(base::dump_compact(warn.at("findings").at(0).at("entity")),
              R"({"file":"src/pkg/mod.py","id":"fixture:module:pkg.mod","line":null,)"
              R"("sei":"quillmark:eid:00000000000000000000000000000abc"})");
    EXPECT_EQ(answers[7].at("error").at("message"), "filter must be an object");
}

TEST_F(ServeCatalogue, TaintFactsResolutionAndGuidance) {
    auto answers = serve_tool_answers(index.project, {
        {"entity_tarnwick_get", {{"id", "fixture:function:pkg.mod.f"}}},
        {"entity_tarnwick_get", {{"id", "fixture:module:pkg.mod"}}},
        {"entity_resolve", {{"qualnames", {"pkg::mod::f", " pkg.mod.f"}}}},
        {"entity_guidance_list", {{"id", "fixture:module:pkg.mod"}}},
    });
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(base::dump_compact(tool_envelope(answers[1]).at("result").at("tarnwick")), R"({"tier":2})");
    // An entity without a fact row is still a successful result, and its signal names the table
    // that had nothing.
    const Json none = tool_envelope(answers[2]).at("result");
    EXPECT_EQ(none.at("result_kind"), "no_facts");
    EXPECT_EQ(none.at("signal").at("signal"), "tarnwick_taint_facts");
    const Json resolved = tool_envelope(answers[3]).at("result").at("results");
    // The qualname is echoed as sent, although the :: form was matched to the dotted name. The
    // second one differs from the stored name only by a leading space and stays unresolved, so
    // input is not trimmed.
    EXPECT_EQ(resolved.at(0).at("qualname"), "pkg::mod::f");
    EXPECT_EQ(resolved.at(0).at("result_kind"), "resolved");
    EXPECT_EQ(resolved.at(0).at("candidates").at(0).at("id"), "fixture:function:pkg.mod.f");
    EXPECT_EQ(resolved.at(1).at("result_kind"), "unresolved");
    const Json guidance = tool_envelope(answers[4]).at("result");
    EXPECT_EQ(guidance.at("guidance").at(0).at("id"), "fixture:guidance:locks");
    // matched_by gives the type of the rule that hit: the seeded rule asks for kind module, which
    // is the kind of the queried entity.
    EXPECT_EQ(guidance.at("guidance").at(0).at("matched_by"), Json::array({"kind"}));
    EXPECT_EQ(guidance.at("scanned"), 1);
}

} // namespace
} // namespace quillmark::testing
