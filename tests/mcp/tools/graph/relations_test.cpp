/*
 * These tests call the entity_relation_list tool through the shared graph fixture and check the
 * JSON it returns. Each test fills the index with entities and edges, then asks for the relations
 * of one entity; result unwraps a successful envelope and listed shortens its rows to strings, so
 * order can be compared. The cases cover direction and kind ordering, confidence tiers, paging,
 * source anchors, withheld entries and lookup by token. The last two tests cover storage failures
 * and the wording and precedence of argument refusals.
 */
#include "mcp/tools/graph/relations.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ids/hash.h"
#include "mcp/tools/graph/graph_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::testing {
namespace {

using base::Json;

struct Relations : ::testing::Test, GraphFixture {
    // The properties string is stored JSON; the blocking test uses it to flag an entity.
    void node(const std::string& id, const std::string& kind = "class", const std::string& properties = "{}") {
        index.entity({.id = id, .kind = kind, .properties = properties});
    }
    void relation(const std::string& kind, const std::string& from, const std::string& to,
                  const std::string& confidence = "resolved", const std::optional<std::string>& properties = std::nullopt) {
        // No offsets or source file are given, so tests that need an anchor call index.edge
        // directly.
        index.edge({.kind = kind, .from = from, .to = to, .confidence = confidence, .properties = properties});
    }
    Json result(const Json& arguments) {
        Json got = envelope("entity_relation_list", arguments);
        EXPECT_EQ(got.at("ok"), true) << got;
        // This is the envelope's own flag, apart from the truncated field inside the result. It
        // stays false even for a page that has a next_cursor.
        EXPECT_EQ(got.at("truncated"), false);
        EXPECT_EQ(got.at("truncation_reason"), nullptr);
        return got.at("result");
    }
    // "direction kind other-end-id" per entry.
    std::vector<std::string> listed(const Json& arguments) {
        // Rows are kept in the order returned, so comparing with Rows checks sorting as well as
        // content.
        std::vector<std::string> out;
        const Json page = result(arguments);
        for (const auto& entry : page.at("relations"))
            out.push_back(entry.at("direction").get<std::string>() + " " + entry.at("kind").get<std::string>() + " " +
                          entry.at("entity").at("id").get<std::string>());
        return out;
    }
};

using Rows = std::vector<std::string>;

TEST_F(Relations, DirectionsListIncomingThenOutgoingByKindAndOtherEnd) {
    for (const char* id : {"py:class:Base", "py:class:Sub3", "py:class:Sub1", "py:class:Sub2", "py:class:Meta",
                           "py:class:Iface", "py:function:deco"})
        node(id);
    // The subclasses are added out of order, so the sorted output below cannot come from insertion
    // order.
    relation("inherits_from", "py:class:Sub3", "py:class:Base");
    relation("inherits_from", "py:class:Sub1", "py:class:Base");
    relation("inherits_from", "py:class:Sub2", "py:class:Base");
    relation("implements", "py:class:Base", "py:class:Iface");
    relation("derives", "py:class:Base", "py:class:Meta");
    relation("decorates", "py:function:deco", "py:class:Base");
    relation("calls", "py:class:Sub1", "py:class:Base"); // not a relation kind

    // The filters echo shows the defaults: resolved confidence, and a null kind that stands for
    // all four relation kinds.
    Json in = result({{"id", "py:class:Base"}, {"direction", "in"}});
    EXPECT_EQ(in.at("direction"), "in");
    EXPECT_EQ(in.at("entity").at("id"), "py:class:Base");
    EXPECT_EQ(in.at("filters"), (Json{{"confidence", "resolved"}, {"kind", nullptr}}));
    EXPECT_EQ(in.at("truncated"), false);
    EXPECT_EQ(in.at("next_cursor"), nullptr);
    EXPECT_EQ(listed({{"id", "py:class:Base"}, {"direction", "in"}}),
              (Rows{"in decorates py:function:deco", "in inherits_from py:class:Sub1", "in inherits_from py:class:Sub2",
                    "in inherits_from py:class:Sub3"}));
    // Incoming rows come first; within a direction, rows sort by kind and then by the other end's
    // id. The calls edge from Sub1 does not appear.
    const Rows both = {"in decorates py:function:deco",  "in inherits_from py:class:Sub1",
                       "in inherits_from py:class:Sub2", "in inherits_from py:class:Sub3",
                       "out derives py:class:Meta",      "out implements py:class:Iface"};
    EXPECT_EQ(listed({{"id", "py:class:Base"}, {"direction", "both"}}), both);
    // Leaving direction out and passing null both mean both.
    EXPECT_EQ(listed({{"id", "py:class:Base"}}), both);
    EXPECT_EQ(listed({{"id", "py:class:Base"}, {"direction", nullptr}}), both);
    EXPECT_EQ(result({{"id", "py:class:Base"}}).at("direction"), "both");
    EXPECT_EQ(listed({{"id", "py:class:Base"}, {"direction", "out"}}), (Rows{both[4], both[5]}));
    // The same edge seen from its other end: it is incoming for Base and outgoing for the
    // decorator.
    EXPECT_EQ(listed({{"id", "py:function:deco"}, {"direction", "out"}}), (Rows{"out decorates py:class:Base"}));

    Json derives = result({{"id", "py:class:Base"}, {"kind", "derives"}});
    EXPECT_EQ(derives.at("filters"), (Json{{"confidence", "resolved"}, {"kind", "derives"}}));
    EXPECT_EQ(derives.at("relations").size(), 1u);
    // The derives edge leaves Base, so asking for incoming rows of that kind gives an empty list,
    // not an error.
    EXPECT_EQ(listed({{"id", "py:class:Base"}, {"kind", "derives"}, {"direction", "in"}}), Rows{});
}

TEST_F(Relations, AmbiguousEdgesNamingTheEntityAppearFromTheAmbiguousTierOn) {
    for (const char* id : {"py:class:A", "py:class:B", "py:class:Child", "py:class:placeholder", "py:function:deco1",
                           "py:function:deco2", "py:function:target", "py:function:deco_placeholder"})
        node(id);
    // Child inherits from A or B; the edge points at a placeholder.
    relation("inherits_from", "py:class:Child", "py:class:placeholder", "ambiguous",
             R"({"candidates":["py:class:B","py:class:A"]})");
    // target is decorated by deco1 or deco2.
    relation("decorates", "py:function:deco_placeholder", "py:function:target", "ambiguous",
             R"({"candidates":["py:function:deco1","py:function:deco2"]})");

    // The default tier is resolved, so an edge that merely names A as a candidate is not listed.
    EXPECT_EQ(listed({{"id", "py:class:A"}, {"direction", "in"}}), Rows{});
    const Rows in_a = {"in inherits_from py:class:Child"};
    EXPECT_EQ(listed({{"id", "py:class:A"}, {"direction", "in"}, {"confidence", "ambiguous"}}), in_a);
    // Tiers add up: asking for inferred also returns the ambiguous edges.
    EXPECT_EQ(listed({{"id", "py:class:A"}, {"direction", "in"}, {"confidence", "inferred"}}), in_a);
    Json entry = result({{"id", "py:class:A"}, {"confidence", "ambiguous"}}).at("relations").at(0);
    EXPECT_EQ(entry.at("edge_confidence"), "ambiguous");
    // The candidates were stored as B, A and come back sorted.
    EXPECT_EQ(entry.at("candidates"), (Json{"py:class:A", "py:class:B"}));
    EXPECT_EQ(result({{"id", "py:class:A"}, {"confidence", "inferred"}}).at("filters").at("confidence"), "inferred");

    // For decorates, the candidates stand in for the from end, so the edge is outgoing for deco1.
    // For inherits_from above they stand in for the to end, which made it incoming for A.
    EXPECT_EQ(listed({{"id", "py:function:deco1"}, {"direction", "out"}}), Rows{});
    EXPECT_EQ(listed({{"id", "py:function:deco1"}, {"direction", "out"}, {"confidence", "ambiguous"}}),
              (Rows{"out decorates py:function:target"}));
    // An ambiguous decorator edge is not an incoming relation of its candidates.
    EXPECT_EQ(listed({{"id", "py:function:deco1"}, {"direction", "in"}, {"confidence", "ambiguous"}}), Rows{});
}

TEST_F(Relations, PagesCountEveryCollectedRow) {
    node("py:class:Base");
    for (int i = 0; i < 120; ++i) {
        char id[32];
        // Zero padding makes id order equal number order, so S050 is the row at offset 50.
        std::snprintf(id, sizeof id, "py:class:S%03d", i);
        node(id);
        relation("inherits_from", id, "py:class:Base");
    }
    // The default limit of 50 splits 120 rows into pages of 50, 50 and 20, and the last has no
    // next cursor. Limit 0 acts as 1 and 101 as 100. A cursor at or past the end gives an empty
    // page. The largest cursor is the top unsigned 64-bit value, where adding the limit of 100
    // without a check would wrap round to 99.
    const PageCase cases[] = {
        {{{"id", "py:class:Base"}}, 50, "py:class:S000", "50", true},
        {{{"id", "py:class:Base"}, {"cursor", "50"}}, 50, "py:class:S050", "100", true},
        {{{"id", "py:class:Base"}, {"cursor", "+100"}}, 20, "py:class:S100", nullptr, false},
        {{{"id", "py:class:Base"}, {"cursor", "120"}}, 0, "", nullptr, false},
        {{{"id", "py:class:Base"}, {"cursor", "99999"}}, 0, "", nullptr, false},
        {{{"id", "py:class:Base"}, {"cursor", nullptr}, {"limit", 0}}, 1, "py:class:S000", "1", true},
        {{{"id", "py:class:Base"}, {"limit", 101}}, 100, "py:class:S000", "100", true},
        {{{"id", "py:class:Base"}, {"cursor", "18446744073709551615"}, {"limit", 100}}, 0, "", nullptr, false},
    };
    for (const auto& c : cases) expect_page(result(c.arguments), "relations", "/entity/id", c);

    // An edge whose other end is gone leaves a gap, and the cursor still advances by the limit.
    index.sql("PRAGMA foreign_keys = OFF");
    relation("inherits_from", "py:class:S000a", "py:class:Base");
    index.sql("PRAGMA foreign_keys = ON");
    // By id, S000a falls between S000 and S001. A limit of 2 therefore collects S000 and S000a,
    // lists only the first, and moves the cursor to 2, where S001 is next. Counting listed rows
    // instead would make the cursor 1 and visit the gap again.
    Json page = result({{"id", "py:class:Base"}, {"limit", 2}});
    EXPECT_EQ(page.at("relations").size(), 1u);
    EXPECT_EQ(page.at("relations").at(0).at("entity").at("id"), "py:class:S000");
    EXPECT_EQ(page.at("next_cursor"), "2");
    EXPECT_EQ(result({{"id", "py:class:Base"}, {"cursor", "2"}, {"limit", 1}}).at("relations").at(0).at("entity").at("id"),
              "py:class:S001");
}

TEST_F(Relations, AnchorsReadTheDeclaringFileInsideTheProject) {
    const auto root = server.project_root;
    // The carriage return after Sub(Base): checks that line_text leaves it out.
    const std::string text = "class Base:\n    pass\n\nclass Sub(Base):\r\n    pass\n";
    quillmark::testing::write_file(root / "mod.py", text);
    quillmark::testing::write_file(root / "old.py", "edited\n");
    // This path is stored as absolute and the others as relative; the file field returns each as
    // it was stored.
    index.entity({.id = "core:file:mod.py", .kind = "file", .plugin = "core", .path = (root / "mod.py").string(),
                  .content_hash = base::blake3_hex(text)});
    // The stored hash belongs to a different text than the one on disk, which makes this file
    // drifted.
    index.entity({.id = "core:file:old.py", .kind = "file", .plugin = "core", .path = "old.py",
                  .content_hash = base::blake3_hex("as indexed\n")});
    index.entity({.id = "core:file:gone.py", .kind = "file", .plugin = "core", .path = "gone.py"});
    for (const char* id : {"py:class:Base", "py:class:Sub", "py:class:Old", "py:class:Gone", "py:class:Loose"}) node(id);
    const auto at = static_cast<std::int64_t>(text.find("Base)"));
    index.edge({.kind = "inherits_from", .from = "py:class:Sub", .to = "py:class:Base", .start = at, .end = at + 4,
                .source_file_id = "core:file:mod.py"});
    index.edge({.kind = "inherits_from", .from = "py:class:Old", .to = "py:class:Base", .start = 0, .end = 1,
                .source_file_id = "core:file:old.py"});
    index.edge({.kind = "inherits_from", .from = "py:class:Gone", .to = "py:class:Base", .start = 0, .end = 1,
                .source_file_id = "core:file:gone.py"});
    // This edge has neither offsets nor a source file, so there is nothing to anchor.
    index.edge({.kind = "inherits_from", .from = "py:class:Loose", .to = "py:class:Base"});

    Json rows = result({{"id", "py:class:Base"}}).at("relations");
    // The count must hold before rows are picked by id, because row_of gives a null Json for an
    // absent id and reading a field from that would throw.
    ASSERT_EQ(rows.size(), 4u);
    auto row_of = [&](const std::string& id) {
        for (const auto& row : rows)
            if (row.at("entity").at("id") == id) return row;
        return Json();
    };
    Json sub = row_of("py:class:Sub");
    // Comparing the whole object also catches added or missing fields. The entity is taken from
    // the row itself, so this check is about the fields around it.
    EXPECT_EQ(sub, (Json{{"briefing_blocked", false},
                         {"byte_end", at + 4},
                         {"byte_start", at},
                         {"candidates", Json::array()},
                         {"column", 10},
                         {"direction", "in"},
                         {"drift", nullptr},
                         {"edge_confidence", "resolved"},
                         {"entity", sub.at("entity")},
                         {"file", (root / "mod.py").string()},
                         {"kind", "inherits_from"},
                         {"line", 4},
                         {"line_text", "class Sub(Base):"},
                         {"source_status", "ok"}}));
    Json old = row_of("py:class:Old");
    EXPECT_EQ(old.at("source_status"), "drifted");
    EXPECT_EQ(old.at("drift"), (Json{{"current_content_hash", base::blake3_hex("edited\n")},
                                     {"stored_content_hash", base::blake3_hex("as indexed\n")}}));
    // Drift removes the line but keeps the file and both hashes, so a caller can still tell which
    // file changed.
    EXPECT_EQ(old.at("line"), nullptr);
    EXPECT_EQ(old.at("file"), "old.py");
    Json gone = row_of("py:class:Gone");
    EXPECT_EQ(gone.at("source_status"), "missing");
    EXPECT_EQ(gone.at("file"), "gone.py");
    EXPECT_EQ(gone.at("line_text"), "");
    // Without a source file the status is unavailable, as opposed to missing, which is for a known
    // path that cannot be read.
    Json loose = row_of("py:class:Loose");
    EXPECT_EQ(loose.at("source_status"), "unavailable");
    EXPECT_EQ(loose.at("file"), nullptr);
    EXPECT_EQ(loose.at("byte_start"), nullptr);
}

TEST_F(Relations, BriefingBlockedEntitiesAndFiles) {
    const auto root = server.project_root;
    // The file is really there and readable, so the withheld anchors below come from its flag and
    // not from a failed read.
    quillmark::testing::write_file(root / "s.py", "class S(Base): pass\n");
    index.entity({.id = "core:file:s.py", .kind = "file", .plugin = "core", .path = "s.py",
                  .properties = R"({"briefing_blocked":"secret_detected"})"});
    node("py:class:Base");
    // Two cases share the blocked file: here the entity at the other end is flagged as well, while
    // InBlockedFile carries no flag of its own.
    node("py:class:Hidden", "class", R"({"briefing_blocked":"secret_detected"})");
    node("py:class:InBlockedFile");
    index.edge({.kind = "inherits_from", .from = "py:class:Hidden", .to = "py:class:Base", .start = 0, .end = 5,
                .source_file_id = "core:file:s.py"});
    index.edge({.kind = "inherits_from", .from = "py:class:InBlockedFile", .to = "py:class:Base", .start = 8, .end = 12,
                .source_file_id = "core:file:s.py"});

    Json rows = result({{"id", "py:class:Base"}}).at("relations");
    ASSERT_EQ(rows.size(), 2u);
    // These are the values of a fully withheld row. Each key must be present with its null or
    // empty value; a key left out would make at throw.
    const Json withheld = {{"briefing_blocked", true}, {"byte_end", nullptr}, {"byte_start", nullptr},
                           {"column", nullptr},        {"drift", nullptr},    {"file", nullptr},
                           {"line", nullptr},          {"line_text", ""},     {"source_status", "briefing_blocked"}};
    for (const auto& row : rows) {
        // A blocked entity may come without a string id, so the row for Hidden can end up with an
        // empty id here. The checks therefore single out InBlockedFile and treat the other row as
        // the blocked one.
        const std::string id = row.at("entity").contains("id") && row.at("entity").at("id").is_string()
                                   ? row.at("entity").at("id").get<std::string>()
                                   : "";
        for (const auto& [key, value] : withheld.items()) {
            if (id == "py:class:InBlockedFile" && (key == "byte_end" || key == "byte_start")) continue;
            EXPECT_EQ(row.at(key), value) << id << " " << key;
        }
        if (id == "py:class:InBlockedFile") {
            // Only the file is blocked: the edge keeps its offsets, the anchor stays withheld.
            EXPECT_EQ(row.at("byte_start"), 8);
            EXPECT_EQ(row.at("entity").contains("briefing_blocked"), false);
        } else {
            // The entity carries its own marker here, and the loop above has already required null
            // offsets for this row.
            EXPECT_TRUE(row.at("entity").contains("briefing_blocked")) << row;
        }
    }

    // A blocked subject lists nothing.
    Json blocked = result({{"id", "py:class:Hidden"}});
    // The call still succeeds, since result expects ok to be true; the refusal is told inside the
    // result, with the reason taken from the entity's property.
    EXPECT_EQ(blocked.at("available"), false);
    EXPECT_EQ(blocked.at("briefing_blocked"), "secret_detected");
    EXPECT_EQ(blocked.at("remediation"),
              "File flagged by pre-ingest secret scan. Fix the secret or whitelist via "
              ".kest/quillmark/secrets-baseline.yaml. See ADR-013.");
}

TEST_F(Relations, SeiTokensAndUnknownIds) {
    node("py:class:Base");
    node("py:class:Sub");
    relation("inherits_from", "py:class:Sub", "py:class:Base");
    // The token is tied to Base by an alive binding, and the answer names the entity by its
    // ordinary id, not by the token.
    const std::string token = "quillmark:eid:00112233445566778899aabbccddeeff";
    index.binding(token, "py:class:Base", "alive");
    Json listed_by_token = result({{"id", token}});
    EXPECT_EQ(listed_by_token.at("entity").at("id"), "py:class:Base");
    EXPECT_EQ(listed_by_token.at("relations").size(), 1u);

    // A plain id and a token that no binding knows fail alike, and the message repeats the id as
    // the caller gave it.
    for (const std::string id : {"py:class:Nope", "quillmark:eid:ffffffffffffffffffffffffffffffff"}) {
        Json got = envelope("entity_relation_list", {{"id", id}, {"direction", "in"}});
        EXPECT_EQ(got.at("ok"), false);
        EXPECT_EQ(got.at("error"),
                  (Json{{"code", "entity-not-found"}, {"message", "entity " + id + " was not found"}, {"retryable", false}}));
    }
}

TEST_F(Relations, AReadFailureIsAStorageErrorWithNoPartialPage) {
    node("py:class:Base");
    // The entity itself can still be found; only reading its edges fails. The caller then gets an
    // error with a null result, not an empty list that would look like an entity without
    // relations.
    index.sql("ALTER TABLE edges RENAME TO edges_elsewhere");
    Json got = envelope("entity_relation_list", {{"id", "py:class:Base"}});
    EXPECT_EQ(got.at("ok"), false);
    EXPECT_EQ(got.at("result"), nullptr);
    EXPECT_EQ(got.at("error").at("code"), "storage-error");
    EXPECT_EQ(got.at("error").at("retryable"), true);
    // The database's own message must reach the caller, so only the part naming the table is
    // matched.
    EXPECT_NE(got.at("error").at("message").get<std::string>().find("no such table: edges"), std::string::npos) << got;
}

// No entity is created, so the refusals here depend on the arguments alone. Rows with two or more
// bad values fix the order of checks: id, direction, kind, confidence, limit, cursor. For example,
// a bad limit beside a non-string cursor reports the limit.
TEST_F(Relations, Refusals) {
    const std::string direction = R"(direction must be "in", "out", or "both")";
    const std::string kind = R"(kind must be one of "inherits_from", "decorates", "implements", "derives")";
    // Null is not treated alike everywhere: confidence and limit refuse it, while direction and
    // cursor accept it in the tests above. Values must match exactly, so In and a leading space
    // are refused. A cursor may start with a plus sign, as the paging test shows, but not with a
    // space.
    struct Case {
        Json arguments;
        std::string refusal;
    } cases[] = {
        {Json::object(), "id must be a non-empty string"},
        {{{"id", ""}}, "id must be a non-empty string"},
        {{{"id", 1}, {"direction", "up"}}, "id must be a non-empty string"},
        {{{"id", "x"}, {"direction", "up"}, {"kind", "calls"}}, direction},
        {{{"id", "x"}, {"direction", "In"}}, direction},
        {{{"id", "x"}, {"direction", " in"}}, direction},
        {{{"id", "x"}, {"direction", 1}}, direction},
        {{{"id", "x"}, {"kind", "calls"}, {"confidence", 1}}, kind},
        {{{"id", "x"}, {"kind", "Derives"}}, kind},
        {{{"id", "x"}, {"kind", true}}, kind},
        {{{"id", "x"}, {"confidence", nullptr}}, "confidence must be a string"},
        {{{"id", "x"}, {"confidence", "all"}, {"limit", -1}}, "confidence must be one of resolved, ambiguous, inferred"},
        {{{"id", "x"}, {"limit", -1}, {"cursor", 3}}, "limit must be a non-negative integer"},
        {{{"id", "x"}, {"limit", 1.5}}, "limit must be a non-negative integer"},
        {{{"id", "x"}, {"limit", nullptr}}, "limit must be a non-negative integer"},
        {{{"id", "x"}, {"cursor", 3}}, "cursor must be a string or null"},
        {{{"id", "x"}, {"cursor", "3a"}}, "cursor must be a numeric offset"},
        {{{"id", "x"}, {"cursor", " 3"}}, "cursor must be a numeric offset"},
        {{{"id", "x"}, {"role", "caller"}}, "unknown argument for entity_relation_list: role"},
        // No inferred-confidence gate here: the tier reads no LLM.
        {{{"id", "x"}, {"confidence", "inferred"}}, "answered"},
    };
    // The arguments are printed on failure because many rows share the same refusal text.
    for (const auto& c : cases) EXPECT_EQ(refusal("entity_relation_list", c.arguments), c.refusal) << c.arguments;
}

} // namespace
} // namespace quillmark::mcp::testing
