// The translation of SARIF results into tracker findings: paths, lines, levels, fingerprints
// and the scan source; the batch as it is written while the log is read (members in any order,
// repeated members counting by their last value) and the refusals.
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "cli/sarif/sarif_import.h"
#include "cli/sarif/sarif_import_finding.h"

namespace quillmark::cli::sarif {
namespace {

using base::Json;

TEST(SarifPath, UrisMapUnderTheRoot) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///proj/src/a.py", "src/a.py"},
        {"file://localhost/proj/b.py", "b.py"},
        {"file://src/c.py", "src/c.py"},
        {"src/d.py", "src/d.py"},
        {"/elsewhere/e.py", "/elsewhere/e.py"},
        {"/project/e.py", "/project/e.py"},
        {"file:///proj/a%20b.py", "a%20b.py"},
        {"FILE:///proj/x.py", "FILE:///proj/x.py"},
        {"/proj", ""},
        {"file:///proj/../etc/x", "/proj/../etc/x"},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(sarif_path(uri, "/proj"), path) << uri;
}

// Builds a result placed at a.py. The region member of extra goes down into the physical location,
// and every other member is set at the top of the result, so passing locations would replace the
// default place.
Json result(Json extra) {
    Json r = Json{{"locations", Json::array({Json{{"physicalLocation",
                                                   Json{{"artifactLocation", Json{{"uri", "a.py"}}},
                                                        {"region", extra.value("region", Json::object())}}}}})}};
    for (auto& [k, v] : extra.items())
        if (k != "region") r[k] = v;
    return r;
}

// Wraps the results in a single run. A test that needs several runs or repeated members has to
// write the log as text.
Json log_of(Json results, Json driver = Json{{"name", "tool"}}) {
    return Json{{"runs", Json::array({Json{{"tool", Json{{"driver", driver}}}, {"results", results}}})}};
}

// The batch of a log text, with its findings read back from the body.
struct Translated {
    std::string scan_source;
    Json findings;
};

// Returns a value, so it cannot use ASSERT macros, which need a void function. It records the
// failure with EXPECT and hands back an empty Translated, so a caller should check the number of
// findings before indexing.
Translated translate(const std::string& text, const std::optional<std::string>& scan_source = std::nullopt) {
    auto out = sarif_batch(text, scan_source, "/proj", "f");
    EXPECT_TRUE(out.ok()) << out.error().joined();
    if (!out.ok()) return {};
    auto body = base::parse_json(out->body);
    EXPECT_TRUE(body.ok()) << out->body;
    // The batch reports its number of findings apart from the body, so each translated log also
    // checks that the two agree.
    EXPECT_EQ((*body)["findings"].size(), out->findings);
    return {out->scan_source, (*body)["findings"]};
}

// Json dumps its members sorted by key, so in a log from log_of the results come before the tool
// in the text. The driver name is therefore read after the findings it affects.
Translated translate(const Json& log, const std::optional<std::string>& scan_source = std::nullopt) {
    return translate(base::dump_compact(log), scan_source);
}

// Eight results give five findings. The last three are dropped without an error: one has no
// location, one has a number as its uri, and one is not an object.
TEST(SarifFindings, MembersAreReadByTypeAndNeverThrow) {
    Json results = Json::array({
        result(Json{{"ruleId", ""}, {"level", "error"}, {"region", Json{{"endLine", 12}}}}),
        result(Json{{"ruleId", 7}, {"level", "note"}, {"message", Json{{"no", "text"}}},
                    {"region", Json{{"startLine", 10.0}}}}),
        result(Json{{"level", "Warning"},
                    {"partialFingerprints", Json{{"a", "first"}, {"tarnwickFingerprint/v1", "mine"}}}}),
        result(Json{{"partialFingerprints", Json{{"a", " "}, {"b", "second"}}}}),
        result(Json{{"partialFingerprints", nullptr}}),
        Json{{"locations", Json::array()}},
        Json{{"locations", Json::array({Json{{"physicalLocation", Json{{"artifactLocation", Json{{"uri", 3}}}}}}})}},
        Json("not an object"),
    });
    auto out = translate(log_of(results));
    EXPECT_EQ(out.scan_source, "tool");
    ASSERT_EQ(out.findings.size(), 5u);
    // A rule id that is text is kept as it is, even when empty. An endLine alone gives line_end
    // and no line_start.
    EXPECT_EQ(base::dump_compact(out.findings[0]),
              R"({"line_end":12,"message":"","metadata":{"kind":"defect","sarif_properties":{}},"path":"a.py",)"
              R"("rule_id":"","severity":"high"})");
    EXPECT_EQ(base::dump_compact(out.findings[1]),
              R"({"message":"","metadata":{"kind":"defect","sarif_properties":{}},"path":"a.py",)"
              R"("rule_id":"unknown-rule","severity":"info"})");
    // The tarnwickFingerprint/v1 entry wins although "a" comes before it.
    EXPECT_EQ(out.findings[2]["fingerprint"], "mine");
    // Levels are case-sensitive: "Warning" is not recognised and falls to info, whereas a result
    // with no level at all gets medium.
    EXPECT_EQ(out.findings[2]["severity"], "info");
    // The blank value under "a" is passed over and the next entry is used.
    EXPECT_EQ(out.findings[3]["fingerprint"], "second");
    // A partialFingerprints member that is null is still copied to the metadata, which shows that
    // it was present.
    EXPECT_EQ(base::dump_compact(out.findings[4]["metadata"]),
              R"({"kind":"defect","partial_fingerprints":null,"sarif_properties":{}})");
}

// A driver named TARNWICK gives the source tarnwick and changes the metadata key, while a source
// passed in by the caller keeps its spelling. A log whose top is an array has no runs: it gives
// the source unknown and no findings, and is not refused.
TEST(SarifFindings, ScanSourceChoice) {
    auto upper = translate(log_of(Json::array({result(Json::object())}), Json{{"name", "TARNWICK"}}));
    EXPECT_EQ(upper.scan_source, "tarnwick");
    EXPECT_TRUE(upper.findings[0]["metadata"].contains("tarnwick_properties"));
    auto given = translate(log_of(Json::array(), Json{{"name", "TARNWICK"}}), std::string("TARNWICK"));
    EXPECT_EQ(given.scan_source, "TARNWICK");
    auto none = translate(Json::array());
    EXPECT_EQ(none.scan_source, "unknown");
    EXPECT_TRUE(none.findings.empty());
}

TEST(SarifBatch, BodyIsTheCompleteBatchInWireForm) {
    // Packs several conversions into one result: escaped and raw characters in the message, a
    // number written as 2e3, an escaped é, a repeated b, members out of order and a negative line.
    const std::string log =
        R"({"runs":[{"tool":{"driver":{"name":"lint"}},"results":[{"ruleId":"r","message":{"text":"q\"\\\n\u0001é"},)"
        R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"file:///proj/x.c"},"region":{"startLine":-3}}}],)"
        R"("properties":{"b":1,"a":[1.5,2e3,"\u00e9"],"b":{"z":null,"y":true}}}]}]})";
    auto out = sarif_batch(log, std::nullopt, "/proj", "f");
    ASSERT_TRUE(out.ok()) << out.error().joined();
    EXPECT_EQ(out->findings, 1u);
    EXPECT_EQ(out->body,
              R"({"scan_source":"lint","mark_unseen":true,"create_observations":false,"complete_scan_run":true,)"
              R"("findings":[{"line_end":-3,"line_start":-3,"message":"q\"\\\n\u0001é","metadata":{"kind":"defect",)"
              R"("sarif_properties":{"a":[1.5,2000.0,"é"],"b":{"y":true,"z":null}}},"path":"x.c","rule_id":"r",)"
              R"("severity":"medium"}]})");
    // A runs member that is no array gives a complete batch with no findings, and a source passed
    // by the caller is written as given instead of falling back to unknown.
    auto empty = sarif_batch(R"({"runs":{}})", std::string(""), "/proj", "f");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->body, R"({"scan_source":"","mark_unseen":true,"create_observations":false,)"
                           R"("complete_scan_run":true,"findings":[]})");
}

// Members may come in any order and a repeated member counts by its last value, as in the
// document the text describes; R(x) is a placed result whose rule id is x.
TEST(SarifBatch, MemberOrderAndRepeatsGiveTheDocumentsBatch) {
    // The rule id must stay first and one letter long: the last case cuts 14 characters, the
    // length of {"ruleId":"b", including its comma, to reuse the rest of the result after another
    // rule id.
    const auto R = [](const std::string& rule) {
        return R"({"ruleId":")" + rule + R"(","locations":[{"physicalLocation":{"artifactLocation":{"uri":"a.py"}}}]})";
    };
    struct Case {
        const char* name;
        std::string log;
        const char* scan_source;
        std::vector<const char*> rules;
        const char* properties_key;
    };
    // The tool of the first run holds for the findings of all runs, so c in the second run gets
    // the tarnwick key too. When the first entry of runs is 7, a tool in the second is ignored. A
    // later member replaces the earlier one completely, so findings already gathered from a
    // replaced runs, results or locations must be dropped again.
    const Case cases[] = {
        {"tool after the results", R"({"runs":[{"results":[)" + R("a") + "," + R("b") +
                                       R"(],"tool":{"driver":{"name":"Tarnwick"}}},{"results":[)" + R("c") + "]}]}",
         "tarnwick", {"a", "b", "c"}, "tarnwick_properties"},
        {"a later tool replaces the first", R"({"runs":[{"tool":{"driver":{"name":"tarnwick"}},"results":[)" + R("a") +
                                                R"(],"tool":{"driver":{}}}]})",
         "unknown", {"a"}, "sarif_properties"},
        {"a later runs replaces the first", R"({"runs":[{"tool":{"driver":{"name":"tarnwick"}},"results":[)" + R("a") +
                                                R"(]}],"x":1,"runs":[{"results":[)" + R("b") + "]}]}",
         "unknown", {"b"}, "sarif_properties"},
        {"a later runs that is no array", R"({"runs":[{"results":[)" + R("a") + R"(]}],"runs":null})", "unknown", {},
         ""},
        {"a later results replaces the first", R"({"runs":[{"results":[)" + R("a") + R"(]},{"results":[)" + R("b") +
                                                   R"(],"results":[)" + R("c") + "]}]}",
         "unknown", {"a", "c"}, "sarif_properties"},
        {"only the first run names the tool", R"({"runs":[7,{"tool":{"driver":{"name":"tarnwick"}},"results":[)" +
                                                  R("a") + "]}]}",
         "unknown", {"a"}, "sarif_properties"},
        {"results below the top are not results", R"({"runs":[{"properties":{"runs":[{"results":[)" + R("a") +
                                                      R"(]}]},"results":[{"properties":{"results":[)" + R("b") +
                                                      "]}}]}]}",
         "unknown", {}, ""},
        {"a later locations without a place skips the result",
         R"({"runs":[{"results":[{"ruleId":"a","locations":[{"physicalLocation":{"artifactLocation":{"uri":"a.py"}}}],)"
         R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"a.py"},"artifactLocation":{}}}]},)" +
             R("b") + "]}]}",
         "unknown", {"b"}, "sarif_properties"},
        {"a later rule id that is no text", R"({"runs":[{"results":[{"ruleId":"a","ruleId":[],)" + R("b").substr(14) +
                                                "]}]}",
         "unknown", {"unknown-rule"}, "sarif_properties"},
    };
    for (const auto& c : cases) {
        auto out = translate(c.log);
        EXPECT_EQ(out.scan_source, c.scan_source) << c.name;
        ASSERT_EQ(out.findings.size(), c.rules.size()) << c.name;
        // Cases that expect no rules never enter this loop, so their empty properties_key is not
        // looked up.
        for (std::size_t i = 0; i < c.rules.size(); ++i) {
            EXPECT_EQ(out.findings[i]["rule_id"], c.rules[i]) << c.name;
            EXPECT_TRUE(out.findings[i]["metadata"].contains(c.properties_key)) << c.name;
            // The two members are kind and the properties key. A third would mean that the old
            // properties key was left beside the new one.
            EXPECT_EQ(out.findings[i]["metadata"].size(), 2u) << c.name;
        }
    }
    // Every repeated member ends in a value that cannot be used as the first could: a message
    // without text, a null level, a blank fingerprint and the text "5" as a line. Nothing of the
    // first values may survive, so the finding has no line and no fingerprint, and its severity is
    // medium. The place comes from the first location; the empty second one changes nothing.
    auto repeated = translate(std::string(R"({"runs":[{"results":[{"message":{"text":"x"},"message":{"no":1},)") +
                              R"("level":"error","level":null,"properties":{"p":1},"properties":[2],)" +
                              R"("partialFingerprints":{"k":"v"},"partialFingerprints":{"k":"w","k":" "},)" +
                              R"("locations":[{"physicalLocation":{"region":{"startLine":4,"startLine":"5"},)" +
                              R"("artifactLocation":{"uri":"b.py"}}},{"physicalLocation":{}}]}]}]})");
    ASSERT_EQ(repeated.findings.size(), 1u);
    EXPECT_EQ(base::dump_compact(repeated.findings[0]),
              R"({"message":"","metadata":{"kind":"defect","partial_fingerprints":{"k":" "},"sarif_properties":[2]},)"
              R"("path":"b.py","rule_id":"unknown-rule","severity":"medium"})");
}

// The start line is 2^64 - 1, too large for a signed 64-bit integer, so it is dropped instead of
// wrapping to -1. The end line is exactly the largest such value and is kept, which fixes both
// sides of the limit.
TEST(SarifBatch, LinesOutsideSigned64BitsAreLeftOut) {
    auto out = translate(std::string(R"({"runs":[{"results":[{"locations":[{"physicalLocation":{"artifactLocation":)") +
                         R"({"uri":"a.py"},"region":{"startLine":18446744073709551615,"endLine":9223372036854775807}}}]}]}]})");
    ASSERT_EQ(out.findings.size(), 1u);
    EXPECT_FALSE(out.findings[0].contains("line_start"));
    EXPECT_EQ(out.findings[0]["line_end"], INT64_MAX);
}

// Every text the JSON reader refuses is refused with the reader's own message.
TEST(SarifBatch, UnreadableTextsAreRefusedWithTheReadersMessage) {
    // The 35 characters before the brackets open five levels, and 130 more follow, which is past
    // the reader's nesting limit.
    const std::string deep = R"({"runs":[{"results":[{"properties":)" + std::string(130, '[') + std::string(130, ']') + "}]}]}";
    const std::string texts[] = {
        "", "{\"runs\":", "{\"runs\":[]} x", "{\"runs\":[],}", "[\"\\ud800\"]", "{'runs':[]}", deep,
    };
    for (const auto& text : texts) {
        auto out = sarif_batch(text, std::nullopt, "/proj", "log.sarif");
        ASSERT_FALSE(out.ok()) << text;
        // The expected message is taken from base::parse_json on the same text, so the streaming
        // import and the plain reader cannot drift apart in wording or position.
        auto reference = base::parse_json(text);
        ASSERT_FALSE(reference.ok());
        EXPECT_EQ(out.error().chain(),
                  (std::vector<std::string>{"failed to parse SARIF JSON in file: log.sarif", reference.error().message()}))
            << text;
    }
    // Column 159 is the 124th bracket, since 35 characters come before the first. With the five
    // levels already open it is the 129th level, the first one refused.
    auto nested = sarif_batch(deep, std::nullopt, "/proj", "log.sarif");
    EXPECT_EQ(nested.error().causes(), std::vector<std::string>{"recursion limit exceeded at line 1 column 159"});
    // Brackets inside a string are not nesting, so 300 of them are accepted.
    const std::string in_string = R"({"runs":[{"results":[{"properties":")" + std::string(300, '[') + R"("}]}]})";
    EXPECT_TRUE(sarif_batch(in_string, std::nullopt, "/proj", "log.sarif").ok());
}

TEST(SarifFindings, TooManyResultsRefuseTheImport) {
    Json results = Json::array();
    // The loop runs to the limit inclusive, which makes one result too many. The nulls would give
    // no findings, so this shows that the limit counts results and not findings.
    for (std::size_t i = 0; i <= kMaxSarifResults; ++i) results.push_back(nullptr);
    auto out = sarif_batch(base::dump_compact(log_of(std::move(results))), std::nullopt, "/proj", "big.sarif");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "SARIF file big.sarif holds more than 1000000 results");
    // The count is of the results the document keeps: a later runs replaces the earlier ones.
    std::string replaced = R"({"runs":[{"results":[)";
    // Written as text because a Json object cannot hold two runs members.
    for (std::size_t i = 0; i <= kMaxSarifResults; ++i) replaced += i == 0 ? "0" : ",0";
    replaced += R"(]}],"runs":[{"results":[0]}]})";
    EXPECT_TRUE(sarif_batch(replaced, std::nullopt, "/proj", "big.sarif").ok());
}

// The positions given to widen_to_tarnwick are those of the opening quotes in the text before any
// change. Each rewrite adds three characters, so later keys move: in the second case the keys
// start at 1 and 47, and the second ends up at 50.
TEST(SarifFindingWriter, WideningRewritesEachKeyInPlace) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(["sarif_properties"])", R"(["tarnwick_properties"])"},
        {R"({"sarif_properties":1},{"a":"sarif_properties","sarif_properties":2})",
         R"({"tarnwick_properties":1},{"a":"sarif_properties","tarnwick_properties":2})"},
    };
    for (const auto& [text, widened] : cases) {
        std::string out = text;
        std::vector<std::size_t> at;
        // The search includes the closing quote and the colon, so a value that reads
        // sarif_properties is not taken for a key. Moving on by one keeps the same match from
        // being found again.
        for (std::size_t pos = 0; (pos = out.find("\"sarif_properties\":", pos)) != std::string::npos; ++pos)
            at.push_back(pos);
        // The first case has the name in an array with no colon after it, so the search finds
        // nothing. Position 1 is its quote, just after the bracket, and shows that the rewrite
        // trusts the position it is given.
        if (at.empty()) at.push_back(1);
        widen_to_tarnwick(out, at);
        EXPECT_EQ(out, widened);
    }
}

} // namespace
} // namespace quillmark::cli::sarif
