// The translation of SARIF results into tracker findings: paths, lines, levels, fingerprints
// and the scan source.
#include <gtest/gtest.h>

#include "cli/sarif_import.h"

namespace quillmark::cli::sarif {
namespace {

using base::Json;

// A project root is cut off only where a whole segment ends, so /project/e.py keeps its path under
// /proj, and the root itself becomes an empty path. Percent escapes stay as written, an upper-case
// FILE scheme is not recognised, and a path that climbs out with .. is kept absolute.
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

// Takes region out of extra and nests it under the physical location, where line numbers are read;
// the other members go on the result itself. Without a region the result gets an empty one and so
// has no lines.
Json result(Json extra) {
    Json r = Json{{"locations", Json::array({Json{{"physicalLocation",
                                                   Json{{"artifactLocation", Json{{"uri", "a.py"}}},
                                                        {"region", extra.value("region", Json::object())}}}}})}};
    for (auto& [k, v] : extra.items())
        if (k != "region") r[k] = v;
    return r;
}

Json log_of(Json results, Json driver = Json{{"name", "tool"}}) {
    return Json{{"runs", Json::array({Json{{"tool", Json{{"driver", driver}}}, {"results", results}}})}};
}

// Wrong types fall back or drop out instead of raising an error. The results without a usable uri
// and the one that is not an object are skipped, which leaves five of the eight.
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
    auto out = sarif_findings(log_of(results), std::nullopt, "/proj", "f");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->scan_source, "tool");
    ASSERT_EQ(out->findings.size(), 5u);
    // The level error maps to high, and a lone endLine is kept without a start line being made up
    // for it.
    EXPECT_EQ(base::dump_compact(out->findings[0]),
              R"({"line_end":12,"message":"","metadata":{"kind":"defect","sarif_properties":{}},"path":"a.py",)"
              R"("rule_id":"","severity":"high"})");
    // Three fallbacks meet here: a numeric rule id gives unknown-rule, a message without text
    // gives an empty one, and the floating-point 10.0 gives no line.
    EXPECT_EQ(base::dump_compact(out->findings[1]),
              R"({"message":"","metadata":{"kind":"defect","sarif_properties":{}},"path":"a.py",)"
              R"("rule_id":"unknown-rule","severity":"info"})");
    // The tarnwickFingerprint/v1 entry is preferred over others; failing that, the first entry
    // that is not blank is used, which is "second" in the next result.
    EXPECT_EQ(out->findings[2]["fingerprint"], "mine");
    EXPECT_EQ(out->findings[2]["severity"], "info");
    EXPECT_EQ(out->findings[3]["fingerprint"], "second");
    EXPECT_EQ(base::dump_compact(out->findings[4]["metadata"]),
              R"({"kind":"defect","partial_fingerprints":null,"sarif_properties":{}})");
}

// Without a source from the caller, the driver name decides: TARNWICK is lowered to tarnwick and
// switches the metadata key to tarnwick_properties. A source from the caller is used with its own
// spelling.
TEST(SarifFindings, ScanSourceChoice) {
    auto upper = sarif_findings(log_of(Json::array({result(Json::object())}), Json{{"name", "TARNWICK"}}),
                                std::nullopt, "/proj", "f");
    ASSERT_TRUE(upper.ok());
    EXPECT_EQ(upper->scan_source, "tarnwick");
    EXPECT_TRUE(upper->findings[0]["metadata"].contains("tarnwick_properties"));
    auto given = sarif_findings(log_of(Json::array(), Json{{"name", "TARNWICK"}}), std::string("TARNWICK"), "/proj", "f");
    EXPECT_EQ(given->scan_source, "TARNWICK");
    // A log that is not an object is treated as one without runs and gives an empty result, not an
    // error.
    auto none = sarif_findings(Json::array(), std::nullopt, "/proj", "f");
    EXPECT_EQ(none->scan_source, "unknown");
    EXPECT_TRUE(none->findings.empty());
}

TEST(SarifFindings, TooManyResultsRefuseTheImport) {
    Json results = Json::array();
    // Going up to and including the limit gives one result more than allowed. Nulls are enough,
    // because results are counted whether or not they could become findings.
    for (std::size_t i = 0; i <= kMaxSarifResults; ++i) results.push_back(nullptr);
    auto out = sarif_findings(log_of(std::move(results)), std::nullopt, "/proj", "big.sarif");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "SARIF file big.sarif holds more than 1000000 results");
}

} // namespace
} // namespace quillmark::cli::sarif
