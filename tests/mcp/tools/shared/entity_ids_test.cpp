// Row ordering by entity id and the qualified-name segment of an id.
#include "mcp/tools/shared/entity_ids.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::mcp {
namespace {

using base::Json;

// Each row's `tag`, in order, to show where the sort put it.
std::string tags(const std::vector<Json>& rows) {
    std::string out;
    for (const auto& row : rows) {
        if (!out.empty()) out += ' ';
        out += row.at("tag").get<std::string>();
    }
    return out;
}

TEST(SortEntitiesById, OrdersByEntityIdThenOwnIdWithMissingIdsFirst) {
    std::vector<Json> rows;
    for (const char* row : {
             R"({"tag":"b","id":"b"})",
             R"({"tag":"none1"})",
             R"({"tag":"ab","entity":{"id":"ab"},"id":"zz"})",
             R"({"tag":"numeric","entity":{"id":7},"id":"a"})",
             R"({"tag":"a","id":"a"})",
             R"({"tag":"a-again","entity":{"name":"x"},"id":"a"})",
             R"({"tag":"none2","id":null})",
             R"({"tag":"entity-not-object","entity":"c","id":"c"})",
             R"({"tag":"upper","id":"B"})",
             R"({"tag":"high-byte","id":"\u00e9"})",
             R"({"tag":"none3","id":5})",
         })
        rows.push_back(base::parse_json(row).value());
    rows.push_back(Json{{"tag", "none4"}, {"entity", Json::array()}});
    sort_entities_by_id(rows);
    // Empty keys first in their order; "a" before its extension "ab"; "B" (0x42) before "a";
    // the two-byte e-acute after every ASCII id.
    EXPECT_EQ(tags(rows), "none1 numeric none2 none3 none4 upper a a-again ab b entity-not-object high-byte");
}

TEST(SortEntitiesById, EmptyAndNonObjectRowsKeepTheirPlace) {
    std::vector<Json> rows = {Json(2), Json{{"id", "a"}}, Json(1)};
    sort_entities_by_id(rows);
    EXPECT_EQ(base::dump_compact(Json(rows)), R"([2,1,{"id":"a"}])");
    std::vector<Json> none;
    sort_entities_by_id(none);
    EXPECT_TRUE(none.empty());
}

TEST(EntityIdQualname, TakesEverythingAfterTheSecondColon) {
    struct Case {
        const char* id;
        const char* qualname; // nullptr: none
    };
    const Case cases[] = {
        {"python:function:pkg.mod.f", "pkg.mod.f"},
        {"core:file:src/a:b.py", "src/a:b.py"},
        {"a:b:c:", "c:"},
        {"::x", "x"},
        {"a:b", nullptr},
        {"a:b:", nullptr},
        {"::", nullptr},
        {"plain", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::string_view id = c.id;
        const auto qualname = entity_id_qualname(id);
        if (c.qualname == nullptr) {
            EXPECT_FALSE(qualname.has_value()) << c.id;
            continue;
        }
        ASSERT_TRUE(qualname.has_value()) << c.id;
        EXPECT_EQ(*qualname, c.qualname);
        // A view into the id, not a copy.
        EXPECT_EQ(qualname->data() + qualname->size(), id.data() + id.size()) << c.id;
    }
}

} // namespace
} // namespace quillmark::mcp
