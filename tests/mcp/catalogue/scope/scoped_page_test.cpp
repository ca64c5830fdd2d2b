// A scoped page of entity rows: the scope filters the tool's candidates in their order, the
// page block counts what the scope kept, and the two truncation flags stay beside the page.
#include "mcp/catalogue/scope/scoped_page.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"
#include "storage/queries/entity_lookups.h"

namespace quillmark::mcp::catalogue {
namespace {

using base::Json;

std::vector<std::string> ids_of(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("id").get<std::string>());
    return out;
}

TEST(PageWithScopeJson, FiltersPagesAndReportsBothFlags) {
    testing::CatalogueIndex fx;
    const std::filesystem::path root = "/proj";
    std::vector<storage::EntityRecord> candidates;
    for (int i = 0; i < 5; ++i) {
        const std::string id = "p:function:pkg.f" + std::to_string(i);
        // Only f0, f2 and f4 get a source path; f1 and f3 have none, so a path glob cannot match
        // them.
        fx.entity(id, i % 2 == 0 ? std::optional<std::string>("/proj/src/a.py") : std::nullopt);
        candidates.push_back(*storage::query::entity_by_id(fx.conn(), id).value());
    }
    // The candidates now run from f4 down to f0, so a page that sorted by id again would fail the
    // checks below.
    std::reverse(candidates.begin(), candidates.end()); // the tool's order is kept

    const ResolvedScope glob{ResolvedScope::PathGlob{"src/*.py"}};
    // The glob keeps f4, f2 and f0. A limit of 2 returns the first two, while total stays 3 and
    // the page is marked truncated. The last argument comes back as scan_truncated, whatever the
    // page holds.
    const Json page = page_with_scope_json(fx.conn(), root, candidates, glob, 2, 0, true);
    EXPECT_EQ(ids_of(page.at("entities")), (std::vector<std::string>{"p:function:pkg.f4", "p:function:pkg.f2"}));
    EXPECT_EQ(base::dump_compact(page.at("page")), R"({"limit":2,"offset":0,"returned":2,"total":3,"truncated":true})");
    EXPECT_EQ(page.at("scan_truncated"), true);
    EXPECT_EQ(page.at("scope_truncated"), false);

    ResolvedScope::EntitySet set;
    // The id elsewhere is not among the candidates, so it adds no row and is not counted: f3 and
    // f1 remain, total is 2, and offset 1 leaves f1.
    set.ids = {"p:function:pkg.f1", "p:function:pkg.f3", "p:function:elsewhere"};
    set.truncated = true;
    const Json listed = page_with_scope_json(fx.conn(), root, candidates, ResolvedScope{set}, 50, 1, false);
    EXPECT_EQ(ids_of(listed.at("entities")), (std::vector<std::string>{"p:function:pkg.f1"}));
    EXPECT_EQ(base::dump_compact(listed.at("page")), R"({"limit":50,"offset":1,"returned":1,"total":2,"truncated":false})");
    EXPECT_EQ(listed.at("scope_truncated"), true);
    EXPECT_EQ(listed.at("scan_truncated"), false);

    // A default scope keeps all five candidates. An offset past the end gives an empty array
    // rather than an error, and total still reports 5.
    const Json all = page_with_scope_json(fx.conn(), root, candidates, ResolvedScope{}, 50, 9, false);
    EXPECT_EQ(all.at("entities"), Json::array());
    EXPECT_EQ(all.at("page").at("total"), 5);
}

} // namespace
} // namespace quillmark::mcp::catalogue
