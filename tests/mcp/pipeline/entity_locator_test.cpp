// Resolution of the `id` of the graph tools: an entity id, an SEI through its alive binding,
// and the envelopes that end a call when nothing or a failure answers.
#include "mcp/pipeline/entity_locator.h"

#include <gtest/gtest.h>

#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using namespace storage::testing;

// The index must stay the first member: the server is built from its directory, and members are
// destroyed in reverse, so the pool goes before the index.
struct LocatorFixture {
    QueryIndex index;
    McpServer server{index.dir(), storage::reader::open_reader_pool(index.dir() / "quillmark.db", 2).value()};
};

// An unknown reference is a successful result with no id, not an error. The orphaned SEI finds
// nothing even though its entity p:function:g exists, because only an alive binding counts. Ids
// are not trimmed, so the leading space in the last row misses.
TEST(EntityLocator, IdsAndSeisResolveToTheCurrentId) {
    LocatorFixture fx;
    const std::string alive = "quillmark:eid:0123456789abcdef0123456789abcdef";
    const std::string orphaned = "quillmark:eid:ffffffffffffffffffffffffffffffff";
    fx.index.entity({.id = "p:function:f"}).entity({.id = "p:function:g"});
    fx.index.binding(alive, "p:function:f", "alive").binding(orphaned, "p:function:g", "orphaned");
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"p:function:f", "p:function:f"},
        {alive, "p:function:f"},
        {orphaned, std::nullopt},
        {"p:function:none", std::nullopt},
        {" p:function:f", std::nullopt},
    };
    for (const auto& [reference, id] : cases) {
        auto found = resolve_entity_locator(fx.server, reference);
        ASSERT_TRUE(found.ok()) << reference;
        EXPECT_EQ(*found, id) << reference;
    }
}

// The result holds either the id to go on with or the finished envelope that ends the call, and
// std::get throws if it is the other one.
TEST(EntityLocator, EndsTheCallWithNotFoundOrStorageError) {
    LocatorFixture fx;
    fx.index.entity({.id = "p:function:f"});
    const Json arguments = Json::object();
    const ToolCall call{fx.server, arguments, {}};
    EXPECT_EQ(std::get<std::string>(resolved_entity_id(call, "p:function:f")), "p:function:f");
    const Json missing = std::get<Json>(resolved_entity_id(call, "quillmark:eid:00000000000000000000000000000000"));
    EXPECT_EQ(missing, entity_not_found_envelope("quillmark:eid:00000000000000000000000000000000"));
    EXPECT_EQ(missing["error"]["message"], "entity quillmark:eid:00000000000000000000000000000000 was not found");
    // Without the table the SEI lookup itself fails. The same reference that was not found a
    // moment ago must now give a retryable storage error, so a broken lookup is not reported as a
    // missing entity.
    fx.index.sql("DROP TABLE sei_bindings");
    const Json failed = std::get<Json>(resolved_entity_id(call, "quillmark:eid:00000000000000000000000000000000"));
    EXPECT_EQ(failed["error"]["code"], "storage-error");
    EXPECT_EQ(failed["error"]["retryable"], true);
}

} // namespace
} // namespace quillmark::mcp
