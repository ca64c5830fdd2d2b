// The two finding lists through the dispatcher: paging over one entity's findings, the entity
// named by id or SEI, the filter echoed canonical, and the project rows with their entities.
#include "mcp/tools/inspection/finding_lists.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mcp/catalogue/catalogue_index.h"
#include "storage/support/query_fixture.h"

namespace quillmark::mcp::tools::inspection {
namespace {

using base::Json;

// Bound to the module in SetUp; the module can then be asked for by id or by this token, and
// project rows show it as "sei".
constexpr const char* kFindingSei = "quillmark:eid:00000000000000000000000000000001";

struct FindingLists : ::testing::Test {
    testing::CatalogueIndex fx;

    void SetUp() override {
        // The run named by each finding that the helper below inserts; it has to exist first.
        fx.sql("INSERT INTO runs (id, started_at, config, stats, status) VALUES ('r1', 'x', '{}', '{}', 'completed')");
        fx.entity("fixture:module:pkg.mod", "/p/pkg/mod.py", "{}", 4);
        fx.entity("fixture:function:pkg.mod.quiet");
        fx.alive_sei(kFindingSei, "fixture:module:pkg.mod");
    }

    // The defaults describe an open WARN defect with no related entities, so a test spells out
    // only what matters to it. The related text is stored as given, which allows invalid JSON.
    void finding(const std::string& id, const std::string& entity, const std::string& created_at,
                 const std::string& kind = "defect", const std::string& severity = "WARN",
                 const std::string& status = "open", const std::string& related = "[]") {
        storage::testing::insert_finding(fx.conn(), {.id = id,
                                                     .run_id = "r1",
                                                     .entity_id = entity,
                                                     .rule_id = "R1",
                                                     .confidence = 0.5,
                                                     .status = status,
                                                     .kind = kind,
                                                     .severity = severity,
                                                     .created_at = created_at,
                                                     .related_entities = related,
                                                     .tool = "t",
                                                     .message = "m"});
    }

    // Returns the whole envelope, so both successes and tool errors can be examined.
    Json list(const Json& arguments) { return fx.envelope("entity_finding_list", arguments); }
};

std::vector<std::string> ids_of(const Json& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.at("id").get<std::string>());
    return out;
}

TEST_F(FindingLists, PagesSeventyFiveFindingsOfOneEntity) {
    // All 75 share one timestamp, so the order falls to the id, and the zero padding makes text
    // order equal number order.
    for (int i = 0; i < 75; ++i) finding(fmt::format("f{:03}", i), "fixture:module:pkg.mod", "2026-03-01T00:00:00Z");
    const Json first = list({{"id", "fixture:module:pkg.mod"}});
    ASSERT_TRUE(first.at("ok").get<bool>()) << first;
    EXPECT_EQ(base::dump_compact(first.at("result").at("page")),
              R"({"limit":50,"offset":0,"returned":50,"total":75,"truncated":true})");
    // The page says truncated because 50 of 75 rows were returned, but the envelope's own flag and
    // scan_truncated stay false: an ordinary page boundary is not a cut-off answer.
    EXPECT_EQ(first.at("truncated"), false);
    EXPECT_EQ(first.at("result").at("scan_truncated"), false);
    const auto ids = ids_of(first.at("result").at("findings"));
    EXPECT_EQ(ids.front(), "f000");
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(first.at("result").at("entity").at("id"), "fixture:module:pkg.mod");

    // Offset 50 leaves 25 rows; 50 + 25 reaches the total of 75, so nothing more follows.
    const Json second = list({{"id", "fixture:module:pkg.mod"}, {"offset", 50}});
    EXPECT_EQ(base::dump_compact(second.at("result").at("page")),
              R"({"limit":50,"offset":50,"returned":25,"total":75,"truncated":false})");
    EXPECT_EQ(ids_of(second.at("result").at("findings")).front(), "f050");

    // A limit of 0 is raised to 1. The offset is the largest unsigned 64-bit value, so adding 1
    // would wrap to 0, which is below 75; truncated must still be false.
    const Json far = list({{"id", "fixture:module:pkg.mod"}, {"limit", 0}, {"offset", 18446744073709551615ull}});
    EXPECT_EQ(base::dump_compact(far.at("result").at("page")),
              R"({"limit":1,"offset":18446744073709551615,"returned":0,"total":75,"truncated":false})");

    // The SEI names the same entity: the same answer.
    EXPECT_EQ(list({{"id", kFindingSei}}), first);
}

TEST_F(FindingLists, NewestFirstThenByIdAndFiltered) {
    // b and c share the newer date and a is older, and the rows are inserted as b, a, c. The
    // expected b, c, a therefore matches neither insertion order nor plain id order.
    finding("b", "fixture:module:pkg.mod", "2026-03-02T00:00:00Z", "fact", "INFO", "acknowledged",
            R"([{"id":"x"}])");
    finding("a", "fixture:module:pkg.mod", "2026-03-01T00:00:00Z", "defect", "WARN", "open", "not json");
    finding("c", "fixture:module:pkg.mod", "2026-03-02T00:00:00Z", "defect", "WARN", "open");
    const Json all = list({{"id", "fixture:module:pkg.mod"}});
    EXPECT_EQ(ids_of(all.at("result").at("findings")), (std::vector<std::string>{"b", "c", "a"}));
    const Json& b = all.at("result").at("findings").at(0);
    // Compares the complete row, so an added or missing field also fails. The stored
    // related_entities text appears as real JSON.
    EXPECT_EQ(base::dump_compact(b), R"({"confidence":0.5,"created_at":"2026-03-02T00:00:00Z","id":"b","kind":"fact",)"
                                     R"("message":"m","related_entities":[{"id":"x"}],"rule_id":"R1","severity":"INFO",)"
                                     R"("status":"acknowledged","tool":"t"})");
    // Finding a was stored with "not json" there; the text that cannot be parsed becomes an empty
    // array and the row is kept.
    EXPECT_EQ(all.at("result").at("findings").at(2).at("related_entities"), Json::array());

    // Both conditions must hold, which drops b, a fact of severity INFO. The rows that remain keep
    // their order, and the echo shows the canonical spelling.
    const Json warn = list({{"id", "fixture:module:pkg.mod"}, {"filter", {{"severity", "warn"}, {"kind", "DEFECT"}}}});
    EXPECT_EQ(ids_of(warn.at("result").at("findings")), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(base::dump_compact(warn.at("result").at("filter")), R"({"kind":"defect","severity":"WARN","status":null})");

    // A known entity without findings gives an empty page with total 0, unlike an unknown entity,
    // which is an error.
    const Json none = list({{"id", "fixture:function:pkg.mod.quiet"}});
    EXPECT_EQ(none.at("result").at("findings"), Json::array());
    EXPECT_EQ(base::dump_compact(none.at("result").at("page")),
              R"({"limit":50,"offset":0,"returned":0,"total":0,"truncated":false})");
    EXPECT_FALSE(none.at("result").contains("signal"));
}

TEST_F(FindingLists, UnknownEntityAndArgumentRefusals) {
    const Json missing = list({{"id", "fixture:module:nope"}});
    EXPECT_EQ(missing.at("ok"), false);
    EXPECT_EQ(base::dump_compact(missing.at("error")),
              R"({"code":"entity-not-found","message":"entity fixture:module:nope was not found","retryable":false})");
    // Looks at the raw protocol answer: a missing entity is a tool result flagged isError, not a
    // protocol error.
    EXPECT_EQ(fx.call("entity_finding_list", {{"id", "fixture:module:nope"}}).at("result").at("isError"), true);
    // The id is not trimmed, so a leading space makes it a different, unknown id. A token that is
    // too short ends the same way.
    EXPECT_EQ(list({{"id", " fixture:module:pkg.mod"}}).at("error").at("code"), "entity-not-found");
    EXPECT_EQ(list({{"id", "quillmark:eid:ffff"}}).at("error").at("code"), "entity-not-found");

    // The combined rows fix the order: an empty id is reported before a bad filter, and a bad
    // filter before a bad limit.
    const std::pair<Json, const char*> refusals[] = {
        {Json::object(), "id must be a non-empty string"},
        {{{"id", ""}, {"filter", nullptr}}, "id must be a non-empty string"},
        {{{"id", "x"}, {"filter", nullptr}, {"limit", -1}}, "filter must be an object"},
        {{{"id", "x"}, {"filter", {{"kind", "bug"}}}, {"limit", -1}},
         R"(filter.kind must be one of defect | fact | classification | metric | suggestion (got "bug"))"},
        {{{"id", "x"}, {"limit", 2.5}}, "limit must be a non-negative integer"},
        {{{"id", "x"}, {"offset", "3"}}, "offset must be a non-negative integer"},
    };
    for (const auto& [arguments, message] : refusals)
        EXPECT_EQ(fx.invalid_params("entity_finding_list", arguments), message) << arguments;
}

// The project list spans entities, so each row carries its own entity block instead of one block
// for the whole answer.
TEST_F(FindingLists, ProjectRowsCarryTheirEntity) {
    finding("p1", "fixture:module:pkg.mod", "2026-03-02T00:00:00Z");
    finding("p2", "fixture:function:pkg.mod.quiet", "2026-03-01T00:00:00Z", "fact", "INFO");
    // A finding whose entity row is gone keeps its place in the page.
    fx.sql("PRAGMA foreign_keys = OFF");
    // Names an entity that was never inserted, which works only because foreign keys were switched
    // off just before. It has the oldest date, so it comes last.
    finding("p3", "fixture:function:gone", "2026-02-01T00:00:00Z");
    const Json page = fx.envelope("project_finding_list", Json::object());
    ASSERT_TRUE(page.at("ok").get<bool>()) << page;
    const Json& result = page.at("result");
    EXPECT_EQ(ids_of(result.at("findings")), (std::vector<std::string>{"p1", "p2", "p3"}));
    // The file and line come from the stored entity, and the sei from the binding made in SetUp.
    EXPECT_EQ(base::dump_compact(result.at("findings").at(0).at("entity")),
              std::string(R"({"file":"/p/pkg/mod.py","id":"fixture:module:pkg.mod","line":4,"sei":")") + kFindingSei + "\"}");
    EXPECT_EQ(base::dump_compact(result.at("findings").at(1).at("entity")),
              R"({"file":null,"id":"fixture:function:pkg.mod.quiet","line":null,"sei":null})");
    // Only the id survives, since it is stored on the finding itself; everything else is null and
    // the row still counts toward the total of 3.
    EXPECT_EQ(base::dump_compact(result.at("findings").at(2).at("entity")),
              R"({"file":null,"id":"fixture:function:gone","line":null,"sei":null})");
    // Rows of this list leave related_entities out, unlike those of the entity list.
    EXPECT_FALSE(result.at("findings").at(0).contains("related_entities"));
    EXPECT_EQ(result.at("page").at("total"), 3);
    EXPECT_FALSE(result.contains("entity"));

    // The total is counted after filtering: one INFO finding matches, so a limit of 1 already
    // shows everything and truncated is false.
    const Json info = fx.envelope("project_finding_list", {{"filter", {{"severity", "info"}}}, {"limit", 1}});
    EXPECT_EQ(ids_of(info.at("result").at("findings")), (std::vector<std::string>{"p2"}));
    EXPECT_EQ(base::dump_compact(info.at("result").at("page")),
              R"({"limit":1,"offset":0,"returned":1,"total":1,"truncated":false})");

    // The project list shares the filter rules of the entity list, including which of two bad
    // values is reported.
    EXPECT_EQ(fx.invalid_params("project_finding_list", {{"filter", {{"kind", "warning"}, {"status", "closed"}}}}),
              R"(filter.kind must be one of defect | fact | classification | metric | suggestion (got "warning"))");
    EXPECT_EQ(fx.invalid_params("project_finding_list", {{"filter", nullptr}}), "filter must be an object");
    EXPECT_EQ(fx.envelope("project_finding_list", {{"filter", {{"severity", "warn"}}}}).at("result").at("filter"),
              (Json{{"kind", nullptr}, {"severity", "WARN"}, {"status", nullptr}}));
}

} // namespace
} // namespace quillmark::mcp::tools::inspection
