// The stored taint fact of one entity: as stored, as text when it is not JSON, or no_facts.
#include "mcp/tools/inspection/tarnwick_get.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::tools::inspection {
namespace {

using base::Json;

// Stores taint facts in three shapes, leaves one entity without any, and asks entity_tarnwick_get
// for each. A fact that parses as JSON comes back as a value, other text comes back as a string,
// and a missing fact is a successful answer with a signal. Only an unknown entity or a bad id is
// refused.
TEST(EntityTarnwickGet, PresentTextOrNoFacts) {
    testing::CatalogueIndex fx;
    fx.entity("p:function:a.object");
    fx.entity("p:function:a.text");
    fx.entity("p:function:a.trailing");
    fx.entity("p:function:a.none");
    fx.taint_fact("p:function:a.object", R"({"tier":2,"group":{"name":"sql"}})");
    fx.taint_fact("p:function:a.text", "not json");
    // Starts with a complete JSON object but does not end there, so the fact as a whole is not
    // JSON.
    fx.taint_fact("p:function:a.trailing", R"({"tier":2} x)");
    fx.alive_sei("quillmark:eid:0000000000000000000000000000000c", "p:function:a.object");

    const Json object = fx.envelope("entity_tarnwick_get", {{"id", "p:function:a.object"}});
    ASSERT_TRUE(object.at("ok").get<bool>()) << object;
    EXPECT_EQ(object.at("result").at("result_kind"), "present");
    // The keys were stored with tier first and are printed with group first, so the text compared
    // is that of the parsed value, not the stored bytes.
    EXPECT_EQ(base::dump_compact(object.at("result").at("tarnwick")), R"({"group":{"name":"sql"},"tier":2})");
    EXPECT_FALSE(object.at("result").contains("signal"));
    EXPECT_EQ(object.at("result").at("entity").at("id"), "p:function:a.object");

    // Lookup by SEI must give the very same envelope as lookup by id, entity included.
    EXPECT_EQ(fx.envelope("entity_tarnwick_get", {{"id", "quillmark:eid:0000000000000000000000000000000c"}}), object);
    EXPECT_EQ(fx.envelope("entity_tarnwick_get", {{"id", "p:function:a.text"}}).at("result").at("tarnwick"), "not json");
    // The whole stored text comes back; cutting it to the leading {"tier":2} would lose data
    // silently.
    EXPECT_EQ(fx.envelope("entity_tarnwick_get", {{"id", "p:function:a.trailing"}}).at("result").at("tarnwick"),
              R"({"tier":2} x)");

    // The entity exists, so ok stays true; result_kind and the null value tell the caller that
    // nothing is recorded.
    const Json none = fx.envelope("entity_tarnwick_get", {{"id", "p:function:a.none"}});
    EXPECT_EQ(none.at("ok"), true);
    EXPECT_EQ(none.at("result").at("result_kind"), "no_facts");
    EXPECT_EQ(none.at("result").at("tarnwick"), nullptr);
    // The expected text contains a closing parenthesis followed by a quote, which would end a
    // plain raw string early; hence the x delimiter.
    EXPECT_EQ(base::dump_compact(none.at("result").at("signal")),
              R"x({"available":false,"reason":"no Tarnwick taint fact is recorded for this entity; facts are )x"
              R"x(populated via Brindlet Flow-B (POST /api/tarnwick/taint-facts)","signal":"tarnwick_taint_facts"})x");

    const Json missing = fx.envelope("entity_tarnwick_get", {{"id", "p:function:a.gone"}});
    EXPECT_EQ(missing.at("error").at("code"), "entity-not-found");
    EXPECT_EQ(missing.at("error").at("message"), "entity p:function:a.gone was not found");
    // A number is refused with the same message as a missing id.
    EXPECT_EQ(fx.invalid_params("entity_tarnwick_get", {{"id", 3}}), "id must be a non-empty string");
}

} // namespace
} // namespace quillmark::mcp::tools::inspection
