/*
 * Seeds a small index with entities and edges, then calls the tools that find an entity's
 * subsystem and list a subsystem's member modules, comparing the JSON they answer. The lookup
 * climbs "contains" edges from an entity to a containing module and follows that module's
 * "in_subsystem" edge, while the listing reads the same edges from the subsystem's side. The tests
 * pin the tie-breaking, the depth limit, the paging, the errors and the refusal texts. Each test
 * gets a fresh fixture, so it must add its own entities and edges before it calls a tool.
 */
#include "mcp/tools/graph/subsystem_membership.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/tools/graph/graph_fixture.h"

namespace quillmark::mcp::testing {
namespace {

using base::Json;

// The two ids differ only in their last twelve characters, so kSubA sorts before kSubB. The tie
// tests depend on that order.
const std::string kSubA = "core:subsystem:aaaaaaaaaaaa";
const std::string kSubB = "core:subsystem:bbbbbbbbbbbb";

// GraphFixture supplies the index that the helpers below write to; the helpers only shorten the
// seeding and the checking of answers.
struct Subsystems : ::testing::Test, GraphFixture {
    void subsystem(const std::string& id) {
        // The name and the size of 3 must stay in step with subsystem_object, which rebuilds the
        // same values as the expected answer.
        index.entity({.id = id, .kind = "subsystem", .name = "name of " + id, .properties = R"({"size":3})"});
    }
    void contains(const std::string& parent, const std::string& child) {
        index.edge({.kind = "contains", .from = parent, .to = child});
    }
    // Does not check what either end is, so a test can also link a module to a non-subsystem, or a
    // function to a subsystem, to probe how the tools filter.
    void in_subsystem(const std::string& module, const std::string& subsystem) {
        index.edge({.kind = "in_subsystem", .from = module, .to = subsystem});
    }
    // Unwraps a successful answer. The checks are EXPECT, not ASSERT, because a fatal assertion
    // needs a function that returns void; after a failed check the caller still receives whatever
    // "result" holds.
    Json result(const std::string& tool, const Json& arguments) {
        Json got = envelope(tool, arguments);
        EXPECT_EQ(got.at("ok"), true) << got;
        EXPECT_EQ(got.at("truncated"), false);
        return got.at("result");
    }
};

// Expected JSON for a subsystem seeded by the fixture. The stored properties string comes back as
// a parsed object, and short_name equals the whole name for these names.
Json subsystem_object(const std::string& id) {
    return Json{{"id", id}, {"name", "name of " + id}, {"properties", {{"size", 3}}}, {"short_name", "name of " + id}};
}

// Covers the climb from a nested entity: the method has no subsystem edge of its own, nor has its
// class, so the answer has to come from the module two levels up.
TEST_F(Subsystems, AnEntityReachesItsSubsystemThroughTheNearestModule) {
    subsystem(kSubA);
    index.entity({.id = "py:module:m", .kind = "module"});
    index.entity({.id = "py:class:m.C", .kind = "class"});
    index.entity({.id = "py:method:m.C.run", .kind = "method"});
    contains("py:module:m", "py:class:m.C");
    contains("py:class:m.C", "py:method:m.C.run");
    in_subsystem("py:module:m", kSubA);

    // The climb goes m.C.run, then m.C, then m, whose edge leads to kSubA. The entity block holds
    // just id and kind, while the subsystem is returned in full.
    EXPECT_EQ(result("entity_subsystem_get", {{"id", "py:method:m.C.run"}}),
              (Json{{"entity", {{"id", "py:method:m.C.run"}, {"kind", "method"}}},
                    {"subsystem", subsystem_object(kSubA)},
                    {"via_module_id", "py:module:m"}}));
    // A module with its own edge answers at depth 0 through itself.
    EXPECT_EQ(result("entity_subsystem_get", {{"id", "py:module:m"}}).at("via_module_id"), "py:module:m");
    // The legacy name reaches the same tool.
    EXPECT_EQ(result("subsystem_of", {{"id", "py:class:m.C"}}).at("subsystem").at("id"), kSubA);
}

TEST_F(Subsystems, TiesGoToTheSmallerSubsystemId) {
    subsystem(kSubA);
    subsystem(kSubB);
    index.entity({.id = "py:module:two", .kind = "module"});
    // kSubB is linked first on purpose: a lookup that took the first stored edge would answer
    // kSubB and fail the check.
    in_subsystem("py:module:two", kSubB);
    in_subsystem("py:module:two", kSubA);
    EXPECT_EQ(result("entity_subsystem_get", {{"id", "py:module:two"}}).at("subsystem").at("id"), kSubA);

    // Two containers whose modules sit at the same depth in different subsystems.
    index.entity({.id = "py:module:x", .kind = "module"});
    index.entity({.id = "py:module:y", .kind = "module"});
    index.entity({.id = "py:function:shared", .kind = "function"});
    contains("py:module:x", "py:function:shared");
    contains("py:module:y", "py:function:shared");
    // The smaller module id is given the larger subsystem id. Choosing by module would pick x and
    // kSubB; choosing by subsystem picks y and kSubA, which is what the checks below demand.
    in_subsystem("py:module:x", kSubB);
    in_subsystem("py:module:y", kSubA);
    Json found = result("entity_subsystem_get", {{"id", "py:function:shared"}});
    EXPECT_EQ(found.at("subsystem").at("id"), kSubA);
    EXPECT_EQ(found.at("via_module_id"), "py:module:y");
}

// Pins the depth limit as inclusive: a module 32 levels up is still found, one 33 levels up is
// not.
TEST_F(Subsystems, NoSubsystemWithinThirtyTwoLevelsOrAGoneSubsystem) {
    subsystem(kSubA);
    index.entity({.id = "py:module:deep", .kind = "module"});
    in_subsystem("py:module:deep", kSubA);
    std::string parent = "py:module:deep";
    // Builds one chain below the module, where c1 is 1 level down, c2 is 2 levels down, and so on
    // to c33. The number in a class name is therefore its distance from the module.
    for (int level = 1; level <= 33; ++level) {
        std::string child = "py:class:c" + std::to_string(level);
        index.entity({.id = child, .kind = "class"});
        contains(parent, child);
        parent = child;
    }
    // Finding no subsystem is a successful answer: the entity is still described, and both
    // subsystem and via_module_id are null instead of being left out.
    const Json none = {{"entity", {{"id", "py:class:c33"}, {"kind", "class"}}}, {"subsystem", nullptr}, {"via_module_id", nullptr}};
    EXPECT_EQ(result("entity_subsystem_get", {{"id", "py:class:c33"}}), none);
    // c32 sits exactly on the limit, so together with the c33 check this catches an off-by-one in
    // either direction.
    EXPECT_EQ(result("entity_subsystem_get", {{"id", "py:class:c32"}}).at("via_module_id"), "py:module:deep");

    // A module whose only edge points at something that is not a subsystem.
    index.entity({.id = "py:module:loose", .kind = "module"});
    index.entity({.id = "py:class:not_a_subsystem", .kind = "class"});
    // The edge has the right kind but its target is a class, so following edges without checking
    // the target's kind would wrongly report a subsystem.
    in_subsystem("py:module:loose", "py:class:not_a_subsystem");
    EXPECT_EQ(result("entity_subsystem_get", {{"id", "py:module:loose"}}).at("subsystem"), nullptr);
}

// The 120 members make three pages at the default size of 50, holding 50, 50 and 20 rows.
TEST_F(Subsystems, MembersPageByNameThenIdWithTheirBlockAndPath) {
    subsystem(kSubA);
    for (int i = 0; i < 120; ++i) {
        char name[16];
        // The zero padding makes text order equal number order (m002 before m010), so the expected
        // first id of a page can be read straight off its offset. Four characters and the
        // terminator fit well within the 16 bytes.
        std::snprintf(name, sizeof name, "m%03d", i);
        std::string id = std::string("py:module:") + name;
        index.entity({.id = id, .kind = "module", .name = std::string(name), .path = "src/" + std::string(name) + ".py"});
        in_subsystem(id, kSubA);
    }
    // A row gives the arguments, the expected row count, the first id, the next cursor and whether
    // more rows follow. A limit of 0 is raised to 1 and 1000 is cut to 100. A cursor is a plain
    // offset: 115 with limit 10 yields m115 to m119, five rows and no next cursor. Offsets past
    // the end, up to the largest unsigned 64-bit value, give an empty page and not an error.
    const PageCase cases[] = {
        {{{"id", kSubA}}, 50, "py:module:m000", "50", true},
        {{{"id", kSubA}, {"cursor", nullptr}}, 50, "py:module:m000", "50", true},
        {{{"id", kSubA}, {"cursor", "50"}}, 50, "py:module:m050", "100", true},
        {{{"id", kSubA}, {"cursor", "+100"}}, 20, "py:module:m100", nullptr, false},
        {{{"id", kSubA}, {"cursor", "500"}}, 0, "", nullptr, false},
        {{{"id", kSubA}, {"limit", 0}}, 1, "py:module:m000", "1", true},
        {{{"id", kSubA}, {"limit", 1000}}, 100, "py:module:m000", "100", true},
        {{{"id", kSubA}, {"limit", 10}, {"cursor", "115"}}, 5, "py:module:m115", nullptr, false},
        {{{"id", kSubA}, {"cursor", "18446744073709551615"}}, 0, "", nullptr, false},
    };
    for (const auto& c : cases) {
        Json page = result("subsystem_member_list", c.arguments);
        expect_page(page, "members", "/id", c);
        // The subsystem is repeated on each page, including the empty ones past the end.
        EXPECT_EQ(page.at("subsystem"), subsystem_object(kSubA));
    }
    // Pins the full shape of one row: briefing_blocked is present as null when the module's
    // properties do not set it.
    EXPECT_EQ(result("subsystem_member_list", {{"id", kSubA}, {"limit", 1}}).at("members").at(0),
              (Json{{"briefing_blocked", nullptr}, {"id", "py:module:m000"}, {"name", "m000"},
                    {"source_file_path", "src/m000.py"}}));
}

// Two modules share a name so that the id has to decide between them, and b is added before a so
// that insertion order cannot give the right result.
TEST_F(Subsystems, MemberRowsOrderByNameThenIdAndShowTheBlock) {
    subsystem(kSubA);
    index.entity({.id = "py:module:b", .kind = "module", .name = "same"});
    // briefing_blocked is read out of the module's stored properties and shown as a field of its
    // row.
    index.entity({.id = "py:module:a", .kind = "module", .name = "same", .properties = R"({"briefing_blocked":"secret_detected"})"});
    index.entity({.id = "py:module:z", .kind = "module", .name = "Alpha"});
    index.entity({.id = "py:function:f", .kind = "function", .name = "AAA"}); // not a module: never a member
    in_subsystem("py:module:b", kSubA);
    in_subsystem("py:module:a", kSubA);
    in_subsystem("py:module:z", kSubA);
    in_subsystem("py:function:f", kSubA);
    Json members = result("subsystem_member_list", {{"id", kSubA}}).at("members");
    // Fatal on purpose, since the checks below index into the array. The function's name "AAA"
    // would sort first, so letting it in would change both the size and the positions.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].at("id"), "py:module:z");
    EXPECT_EQ(members[1].at("id"), "py:module:a");
    EXPECT_EQ(members[1].at("briefing_blocked"), "secret_detected");
    // This module was seeded without a path, which shows as null in the row.
    EXPECT_EQ(members[1].at("source_file_path"), nullptr);
    EXPECT_EQ(members[2].at("id"), "py:module:b");
}

// Separates two failures: an id that names nothing, and an id that names an entity of the wrong
// kind for the tool.
TEST_F(Subsystems, NotFoundAndNotASubsystemAndSeiTokens) {
    subsystem(kSubA);
    index.entity({.id = "py:module:m", .kind = "module"});
    in_subsystem("py:module:m", kSubA);
    const std::string token = "quillmark:eid:0123456789abcdef0123456789abcdef";
    // Has the same form as the token above but is never bound to an entity, so it must end as not
    // found.
    const std::string orphan = "quillmark:eid:ffffffffffffffffffffffffffffffff";
    // Binds the token to the module, which lets the token stand wherever the module's id is
    // accepted.
    index.binding(token, "py:module:m", "alive");

    // Returns the error of a call that must fail, after checking that the envelope says so and
    // that its result is null.
    auto error_of = [&](const std::string& tool, const std::string& id) {
        Json got = envelope(tool, {{"id", id}});
        EXPECT_EQ(got.at("ok"), false);
        EXPECT_EQ(got.at("result"), nullptr);
        return got.at("error");
    };
    for (const std::string tool : {"entity_subsystem_get", "subsystem_member_list"}) {
        // Both tools give the same error for a plain id and for an unbound token, and the message
        // repeats the id as it was asked for.
        for (const std::string& id : {std::string("py:module:none"), orphan}) {
            EXPECT_EQ(error_of(tool, id), (Json{{"code", "entity-not-found"},
                                                 {"message", "entity " + id + " was not found"},
                                                 {"retryable", false}}));
        }
    }
    // The module exists and is even a member of a subsystem, yet listing members needs the
    // subsystem itself, so the message names the kind that was found.
    EXPECT_EQ(error_of("subsystem_member_list", "py:module:m"),
              (Json{{"code", "not-a-subsystem"}, {"message", "entity py:module:m is kind module"}, {"retryable", false}}));
    // A token answers for its current entity, and the messages show that entity's id.
    EXPECT_EQ(error_of("subsystem_members", token).at("message"), "entity py:module:m is kind module");
    // The answer carries the module's own id, not the token used to ask for it.
    EXPECT_EQ(result("entity_subsystem_get", {{"id", token}}).at("entity"),
              (Json{{"id", "py:module:m"}, {"kind", "module"}}));
}

TEST_F(Subsystems, AReadFailureIsAStorageError) {
    subsystem(kSubA);
    index.entity({.id = "py:module:m", .kind = "module"});
    // Renaming the table makes reads of edges fail in SQLite while the entities table stays
    // readable, so the failure arises after the entity itself can be looked up.
    index.sql("ALTER TABLE edges RENAME TO edges_elsewhere");
    for (const std::string tool : {"entity_subsystem_get", "subsystem_member_list"}) {
        // Each tool gets an entity of a kind it accepts; otherwise a kind error could end the call
        // before the edges are read.
        Json got = envelope(tool, {{"id", tool == "entity_subsystem_get" ? "py:module:m" : kSubA}});
        EXPECT_EQ(got.at("ok"), false) << tool;
        EXPECT_EQ(got.at("error").at("code"), "storage-error") << tool;
        EXPECT_EQ(got.at("error").at("retryable"), true) << tool;
        // Searches for SQLite's own text inside the message, so the wording around it may change
        // without breaking the test.
        EXPECT_NE(got.at("error").at("message").get<std::string>().find("no such table: edges"), std::string::npos) << got;
    }
}

TEST_F(Subsystems, RefusalsOfEachTool) {
    // The rows also fix the order of checks: with both limit and cursor wrong, limit is reported.
    // The id " " passes, because only an empty string is refused, hence "answered". The cursor
    // 18446744073709551616 is 2^64, one more than the largest offset accepted in the paging test.
    struct Case {
        std::string tool;
        Json arguments;
        std::string refusal;
    } cases[] = {
        {"entity_subsystem_get", Json::object(), "id must be a non-empty string"},
        {"entity_subsystem_get", {{"id", ""}}, "id must be a non-empty string"},
        {"entity_subsystem_get", {{"id", 7}}, "id must be a non-empty string"},
        {"entity_subsystem_get", {{"id", nullptr}}, "id must be a non-empty string"},
        {"entity_subsystem_get", {{"id", "x"}, {"limit", 1}}, "unknown argument for entity_subsystem_get: limit"},
        {"entity_subsystem_get", {{"id", " "}}, "answered"},
        {"subsystem_member_list", {{"limit", 1}}, "id must be a non-empty string"},
        {"subsystem_member_list", {{"id", "x"}, {"limit", -1}}, "limit must be a non-negative integer"},
        {"subsystem_member_list", {{"id", "x"}, {"limit", 2.5}}, "limit must be a non-negative integer"},
        {"subsystem_member_list", {{"id", "x"}, {"limit", nullptr}}, "limit must be a non-negative integer"},
        {"subsystem_member_list", {{"id", "x"}, {"limit", "5"}}, "limit must be a non-negative integer"},
        {"subsystem_member_list", {{"id", "x"}, {"limit", "x"}, {"cursor", 5}}, "limit must be a non-negative integer"},
        {"subsystem_member_list", {{"id", "x"}, {"cursor", 5}}, "cursor must be a string or null"},
        {"subsystem_member_list", {{"id", "x"}, {"cursor", ""}}, "cursor must be a numeric offset"},
        {"subsystem_member_list", {{"id", "x"}, {"cursor", "+"}}, "cursor must be a numeric offset"},
        {"subsystem_member_list", {{"id", "x"}, {"cursor", "-1"}}, "cursor must be a numeric offset"},
        {"subsystem_member_list", {{"id", "x"}, {"cursor", "++1"}}, "cursor must be a numeric offset"},
        {"subsystem_member_list", {{"id", "x"}, {"cursor", "18446744073709551616"}}, "cursor must be a numeric offset"},
        {"subsystem_member_list", {{"id", "x"}, {"kind", "module"}}, "unknown argument for subsystem_member_list: kind"},
    };
    // Prints the tool and its arguments on failure, since the many rows share only a few messages.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.tool, c.arguments), c.refusal) << c.tool << " " << c.arguments;
}

} // namespace
} // namespace quillmark::mcp::testing
