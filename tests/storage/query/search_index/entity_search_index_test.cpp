// The entity search guided by its in-memory index gives what the plain scan gives: same rows,
// same order, same pages, same errors, over rows chosen to trip a substring index up.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/search/entity_search.h"
#include "entity_search_reference.h"
#include "storage/support/statement_texts.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Rows that a substring index can get wrong, and enough alike rows to page through.
void tricky_rows(QueryIndex& index, bool with_inexact = true) {
    // Several rows come in pairs that a careless comparison would mix up. "50%" must find 50%_off
    // and not 5000ff, so the wildcard has to be taken literally. SQLite's LIKE folds ASCII letters
    // only, so "Été" and "été" stay different to the scan. The blocked rows carry docstrings the
    // scan does not look at, and the numeric and object docstrings are compared as the text SQLite
    // makes of them.
    index.entities({
        {.id = "p:class:Widget", .kind = "class", .name = "pkg.Widget", .short_name = "Widget"},
        {.id = "p:function:WIDGET_RESET", .name = "pkg.WIDGET_RESET"},
        {.id = "p:function:50%_off", .name = "price.50%_off", .short_name = "50%_off"},
        {.id = "p:function:5000ff", .name = "price.5000ff"},
        {.id = "p:function:path\\to", .name = "odd.path\\to"},
        {.id = "u:function:Été", .name = "saison.Été", .short_name = "Été"},
        {.id = "u:function:été", .name = "saison.été", .short_name = "été"},
        {.id = "u:function:straße", .name = "weg.straße", .properties = R"({"docstring":"Kelvin \u212a and ß"})"},
        {.id = "u:function:emoji", .name = "fun.🙂smile", .summary = R"({"briefing":{"purpose":"smiles 🙂"}})"},
        {.id = "d:function:documented", .properties = R"({"docstring":"Opens the Vault door"})"},
        {.id = "d:function:blocked", .properties = R"({"docstring":"vault secret","briefing_blocked":"secret_present"})"},
        {.id = "d:function:blocked_named_vault", .properties = R"({"briefing_blocked":"x","docstring":"nothing"})"},
        {.id = "d:function:numeric_doc", .properties = R"({"docstring":4242.5})"},
        {.id = "d:function:object_doc", .properties = R"({"docstring":{"Vault":[1,2]}})"},
        {.id = "d:function:summary_only", .summary = R"({"note":"the VAULT keeper","n":7})"},
        {.id = "x:module:ab", .kind = "module", .name = "ab", .short_name = "a"},
    });
    // Every third row is a method: 44 methods and 86 functions. That gives the kind filter and the
    // later pages enough rows to work on.
    for (int i = 0; i < 130; ++i)
        index.entity({.id = fmt::format("g:function:gadget{:03}", i), .kind = i % 3 ? "function" : "method",
                      .name = fmt::format("gadgets.Gadget{:03}", i)});
    // Written out of id order, so that rowid order is no stand-in for id order among ties.
    for (int k = 0; k < 40; ++k) {
        // 17 and 40 share no factor, so each number from 0 to 39 comes up exactly once, in the
        // order 0, 17, 34, 11 and so on.
        const int i = (k * 17) % 40;
        // The cycles of four, five and three yield at most eight combinations of name, short name
        // and summary over 40 rows, so many rows have alike texts and their order falls to the id.
        // Row 0, for example, gets "render", "rendering widgets" and "parse then render".
        index.entity({.id = fmt::format("r:function:ranked{:02}", i), .name = i % 4 ? "render widget" : "render",
                      .short_name = i % 5 ? "render" : "rendering widgets",
                      .summary = fmt::format(R"({{"briefing":{{"purpose":"{}"}}}})",
                                             i % 3 ? "renders the widget" : "parse then render")});
    }
    // The tests of ranked full text pass false and work on the 186 well-formed rows above.
    if (!with_inexact) return;
    // Values the index cannot judge by bytes: invalid UTF-8, a NUL, U+FFFF, blobs, and a row
    // that does not decode.
    index.sql("INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, source_byte_start, "
              "created_at, updated_at) VALUES "
              "('z:function:bad_utf8', 'z', 'function', CAST(x'676164676574ff' AS TEXT), 'gadget?', '{}', NULL, 'c', 'u'),"
              "('z:function:nul', 'z', 'function', CAST(x'7661756c74006761646765' AS TEXT), 'nul', '{}', NULL, 'c', 'u'),"
              "('z:function:ffff', 'z', 'function', 'vault' || char(65535), 'ffff', '{}', NULL, 'c', 'u'),"
              "('z:function:blob', 'z', 'function', x'7661756c74', 'blob', '{}', NULL, 'c', 'u'),"
              "('zz:function:undecodable', 'z', 'function', 'brokenrow', 'brokenrow', '{}', 'abc', 'c', 'u')");
}

TEST(EntitySearchIndexTest, GuidedSearchAnswersAsThePlainScan) {
    QueryIndex index;
    tricky_rows(index);
    // The index has to be ready before the loop, because the count at the end expects even the
    // first query to run without a scan.
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    // The list covers paging, kinds, wildcards, non-ASCII letters, very short needles and odd
    // bytes. A limit of 0 counts as a page of one, so {"gadget", 0, 129} asks for the single row
    // at position 129. The explicit length 11 keeps the NUL and the five letters after it in the
    // string. The pattern of 60000 letters is past SQLite's default limit of 50000 bytes for LIKE,
    // so an error from the plain scan has to be matched too.
    const std::vector<Query> queries = {
        {"widget"}, {"Widget", 5}, {"WIDGET", 20, 1}, {"widget", 20, 0, "class"}, {"idg"},
        {"gadget"}, {"gadget", 20, 20}, {"gadget", 100, 40}, {"Gadget1", 7, 3}, {"gadget", 500}, {"gadget", 0, 129}, {"gadget", 100, 100},
        {"gadget", 20, 0, "method"}, {"gadget", 20, 5, "method"}, {"gadget", 20, 0, "nothing"}, {"gadgets.Gadget00"},
        {"50%"}, {"%"}, {"0%_"}, {"_"}, {"\\"}, {"h\\t"}, {"000"}, {"5000"},
        {"été"}, {"Été"}, {"ÉTÉ"}, {"t\xc3\xa9"}, {"\xc3\xa9"}, {"ß"}, {"SS"}, {"\u212a"}, {"k and"}, {"🙂"}, {"smile"},
        {"vault"}, {"Vault door"}, {"secret"}, {"nothing"}, {"4242.5"}, {"42"}, {"{\"vault\""},
        {"keeper"}, {"\"n\":7"}, {"a"}, {"b"}, {"ab"}, {"x:"}, {"q"}, {"qz"}, {"zzz_nowhere"}, {"\xef\xbf\xbd"},
        {"\xef\xbf\xbf"}, {"gadget\xff"}, {std::string("vault\0gadge", 11)}, {"brokenrow"}, {"roken"}, {"NOT"}, {"  widget  "},
        {" gadget"}, {"p:function:"}, {"u:function:Été"}, {std::string(30000, '%')}, {std::string(60000, 'a')},
    };
    int indexable = 0;
    for (const Query& q : queries) {
        std::string found;
        {
            // The inner scope ends the watch before reference() runs its own scan on the same
            // connection.
            StatementTexts texts(index.conn());
            found = outcome(search_entities(index.conn(), q.pattern, q.limit, q.cursor, q.kind));
            indexable += texts.containing(kSubstringScan) == 0 ? 1 : 0;
        }
        // outcome() also turns an error into text, so a query that fails must fail with the same
        // message in both.
        EXPECT_EQ(found, outcome(reference(index.conn(), q)))
            << "pattern " << q.pattern.substr(0, 40) << " limit " << q.limit << " cursor " << q.cursor;
    }
    // Only the patterns the index cannot compare by bytes are scanned.
    EXPECT_EQ(indexable, static_cast<int>(queries.size()) - 5);
}

TEST(EntitySearchIndexTest, RankedFullTextAnswersAsTheJoin) {
    QueryIndex index;
    tricky_rows(index, false);
    // With the index ready, the ranked rows are expected without the join to entities. This relies
    // on full-text rows sharing the rowid of their entity, which the next test takes away.
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    const std::vector<Query> queries = {
        {"render"}, {"render", 5, 3}, {"render", 100, 30}, {"render", 7, 0, "function"}, {"render", 7, 0, "class"},
        {"render widget"}, {"widgets"}, {"widget", 3, 1, "class"}, {"render OR gadget", 30, 20}, {"parse render"},
        {"rendering"}, {"gadget"}, {"Gadget042"}, {"été"}, {"smiles"}, {"NOT"}, {"render AND"}, {"nowhere"},
    };
    for (const Query& q : queries) {
        std::string found;
        {
            StatementTexts texts(index.conn());
            found = outcome(search_entities(index.conn(), q.pattern, q.limit, q.cursor, q.kind));
            // This is the join that kReferenceFullText itself uses, so the watch has to be closed
            // before reference() is called below.
            EXPECT_EQ(texts.containing("JOIN entities e ON e.id = f.entity_id"), 0) << q.pattern;
        }
        EXPECT_EQ(found, outcome(reference(index.conn(), q)))
            << "pattern " << q.pattern << " limit " << q.limit << " cursor " << q.cursor;
    }
}

TEST(EntitySearchIndexTest, FullTextRowsKeyedOtherwiseAreJoined) {
    QueryIndex index;
    tricky_rows(index, false);
    // A full-text row moved to another rowid no longer says which entity it belongs to.
    index.sql("UPDATE entity_fts SET rowid = 900000 WHERE rowid = (SELECT rowid FROM entities WHERE id = "
              "'r:function:ranked07')");
    // The row was moved before this point, so the build sees the mismatch. The new rowid lies far
    // above those of the 186 entities and cannot be taken for another entity's.
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    for (const Query& q : std::vector<Query>{{"render"}, {"render", 30, 10}}) {
        std::string found;
        {
            StatementTexts texts(index.conn());
            found = outcome(search_entities(index.conn(), q.pattern, q.limit, q.cursor, q.kind));
            // One full-text row out of place is enough to send the whole ranked query back to the
            // join, since the ranking could otherwise lose or misname that row.
            EXPECT_EQ(texts.containing("JOIN entities e ON e.id = f.entity_id"), 1) << q.pattern;
        }
        EXPECT_EQ(found, outcome(reference(index.conn(), q))) << q.pattern;
    }
}

// The callee-name lookup as it answers without the index: a connection in the middle of a write
// transaction always scans.
std::string names_by_scan(Connection& conn, const std::vector<UnresolvedCallSiteRow>& sites, std::size_t limit) {
    // Taking the write lock is enough to rule the index out; no row has to be written. The
    // connection must not already be in a transaction, as SQLite refuses a nested BEGIN. A failing
    // lookup becomes text in outcome(), so the rollback is still reached.
    QM_ASSERT_OK(conn.execute_batch("BEGIN IMMEDIATE"));
    std::string found = outcome(entities_by_name(conn, sites, limit));
    QM_ASSERT_OK(conn.execute_batch("ROLLBACK"));
    return found;
}

TEST(EntitySearchIndexTest, CalleeNameLookupGuidedAnswersAsTheScan) {
    QueryIndex index;
    tricky_rows(index);
    // These rows test where a callee expression may match: whole name, last part after a dot, or
    // short name. Some differ only in ASCII case, some have a space after the dot, and "a_b%c"
    // read as an unescaped LIKE pattern would also match "aXbYc".
    index.entities({
        {.id = "n:function:lower", .name = "pkg.mod.foo", .short_name = "foo"},
        {.id = "n:function:upper", .name = "Pkg.Mod.FOO", .short_name = "FOO"},
        {.id = "n:function:dotted_short", .name = "pkg.Runner.run", .short_name = "Runner.run"},
        {.id = "n:function:spaced", .name = "odd. spaced", .short_name = "spaced"},
        {.id = "n:function:spaced_name", .name = "odd. spaced_name", .short_name = "other"},
        {.id = "n:function:no_dot", .name = "plain", .short_name = "plain"},
        {.id = "n:function:short_only", .name = "x.y", .short_name = "helper"},
        {.id = "n:function:wild", .name = "w.a_b%c", .short_name = "a_b%c"},
        {.id = "n:function:wild_look", .name = "w.aXbYc", .short_name = "aXbYc"},
        {.id = "n:function:accent", .name = "m.Été", .short_name = "Été"},
    });
    // 150 rows share the short name "get", more than the limits of 7, 100 and 120 used below, so
    // the cut must fall on the same rows as in the scan. The limit of 300 leaves room for them
    // all. Ids are padded to three digits, which keeps id order equal to the order of i.
    for (int i = 0; i < 150; ++i)
        index.entity({.id = fmt::format("n:function:many{:03}", i), .name = fmt::format("many{}.get", i), .short_name = "get"});
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    using Sites = std::vector<UnresolvedCallSiteRow>;
    auto site = [](std::string expr) { return UnresolvedCallSiteRow{.callee_expr = std::move(expr)}; };
    // Each case needs at least one site, because the failure message reads the first one. An empty
    // expression, one ending in a dot and a limit of 0 are among the cases that must do without
    // the scan.
    const std::vector<std::pair<Sites, std::size_t>> cases = {
        {{site("foo")}, 100}, {{site("FOO")}, 100}, {{site("Mod.FOO")}, 100}, {{site("pkg.mod.foo")}, 100},
        {{site("run")}, 100}, {{site("self.run")}, 100}, {{site("Runner.run")}, 100}, {{site("pkg.Runner.run")}, 100},
        {{site("odd. spaced")}, 100}, {{site("x. spaced")}, 100}, {{site(" spaced_name")}, 100}, {{site("odd. spaced_name")}, 100},
        {{site("plain")}, 100}, {{site("PLAIN")}, 100}, {{site("helper")}, 100}, {{site("obj.helper")}, 100},
        {{site("a_b%c")}, 100}, {{site("aXbYc")}, 100}, {{site("été")}, 100}, {{site("m.Été")}, 100},
        {{site("get")}, 100}, {{site("get")}, 7}, {{site("x.get"), site("foo")}, 120}, {{site("get"), site("get")}, 300},
        {{site("vault\xEF\xBF\xBF")}, 100}, {{site("widget")}, 100}, {{site("Widget")}, 100}, {{site("vault")}, 100},
        {{site("brokenrow")}, 100}, {{site("x.")}, 100}, {{site("")}, 100}, {{site("nowhere")}, 100}, {{site("foo")}, 0},
    };
    int guided = 0;
    for (const auto& [sites, limit] : cases) {
        std::string found;
        {
            StatementTexts texts(index.conn());
            found = outcome(entities_by_name(index.conn(), sites, limit));
            // The scan is recognised by this piece of its text. The count is taken inside the
            // scope, before names_by_scan() deliberately runs that scan.
            guided += texts.containing("ORDER BY id LIMIT") == 0 ? 1 : 0;
        }
        EXPECT_EQ(found, names_by_scan(index.conn(), sites, limit)) << sites.front().callee_expr << " limit " << limit;
    }
    // Only the expression holding U+FFFF, which LIKE reads as U+FFFD, is scanned.
    EXPECT_EQ(guided, static_cast<int>(cases.size()) - 1);
}

} // namespace
} // namespace quillmark::storage::query
