// The summary lookup of one entity: which case applies first, the guidance its prompt carries
// and the cache key that guidance makes, the cached row under exactly that key, and the counts.
#include "mcp/tools/summary/summary_lookup.h"

#include <gtest/gtest.h>

#include "base/ids/hash.h"
#include "mcp/tools/summary/guidance_block.h"
#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"

namespace quillmark::mcp::tools::summary {
namespace {

using base::Json;
using storage::testing::Entity;
using storage::testing::QueryIndex;

// Runs load_summary_cache_row against a real index in a temporary database and checks which
// variant alternative comes back for an entity reference. The fixture seeds one entity for each
// outcome, and its helpers add guidance sheets and cached rows through the index's own connection,
// while the server reads the same database through its reader pool. A lookup resolves the
// reference, rules out the cases that cannot be summarised, assembles the guidance, makes the
// cache key from it and then reads the row under that key. Rows and edges must therefore be in
// place before lookup is called.
constexpr const char* kNow = "unix:1800000000";
constexpr const char* kSei = "quillmark:eid:0123456789abcdef0123456789abcdef";

struct SummaryLookupTest : ::testing::Test {
    QueryIndex index;
    // Declared after index because members are built in declaration order: the pool opens
    // quillmark.db, which index has to have created by then. Destruction runs the other way, so
    // the server goes before the index it reads.
    McpServer server{index.dir(), storage::reader::open_reader_pool(index.dir() / "quillmark.db", 2).value()};

    // Functions f, g and h carry distinct content hashes, so a key built from the wrong entity
    // shows up. The subsystem and the blocked function also lack a hash, which lets one reference
    // qualify for several cases at once and makes their precedence testable.
    void SetUp() override {
        index.entities({
            {.id = "p:function:f", .kind = "function", .content_hash = "h1"},
            {.id = "p:function:g", .kind = "function", .content_hash = "h2"},
            {.id = "p:function:h", .kind = "function", .content_hash = "h3"},
            {.id = "p:function:nohash", .kind = "function"},
            {.id = "p:function:blocked", .kind = "function", .properties = R"({"briefing_blocked":"unscanned_source"})"},
            {.id = "p:subsystem:s", .kind = "subsystem", .properties = R"({"briefing_blocked":"x"})"},
            {.id = "quillmark:eid", .kind = "function", .content_hash = "h9"},
        });
        // The same kind of identifier is bound twice, once alive and once orphaned, so resolution
        // has to look at the binding's status and not merely at whether a binding exists.
        index.binding(kSei, "p:function:f", "alive").binding(
            "quillmark:eid:ffffffffffffffffffffffffffffffff", "p:function:g", "orphaned");
    }

    // A guidance sheet is stored as an ordinary entity of kind guidance, with its content, scope
    // level, rules and expiry in the properties JSON. Adding a sheet attaches it to nothing; that
    // takes a guides edge or a matching rule.
    void sheet(const std::string& name, Json properties) {
        index.entity({.id = "core:guidance:" + name, .kind = "guidance", .plugin = "core",
                      .properties = base::dump_compact(properties)});
    }

    // Turns a storage error into an exception, so a test can go straight to the variant and an
    // unexpected failure still ends it with the message. A test that expects the error has to call
    // load_summary_cache_row itself.
    SummaryLookup lookup(const std::string& reference, const std::string& model = "m1") {
        auto out = load_summary_cache_row(server, reference, model, kNow);
        if (!out.ok()) throw std::runtime_error(out.error().joined());
        return std::move(out).value();
    }

    // Entity, content hash, template id, model and fingerprint together form the cache key. The
    // template id is fixed here, so callers vary the other four. A failed ASSERT leaves just this
    // helper, not the calling test.
    void cache_row(const std::string& entity, const std::string& hash, const std::string& model,
                   const std::string& fingerprint) {
        storage::cache::SummaryCacheEntry row;
        row.entity_id = entity;
        row.content_hash = hash;
        row.prompt_template_id = "leaf-v1";
        row.model_tier = model;
        row.guidance_fingerprint = fingerprint;
        row.summary_json = "{}";
        row.created_at = "2020-01-01T00:00:00Z";
        row.last_accessed_at = "2020-01-01T00:00:00Z";
        auto written = storage::cache::upsert_summary_cache(index.conn(), row);
        ASSERT_TRUE(written.ok()) << written.error().joined();
    }
};

TEST_F(SummaryLookupTest, TheFirstCaseThatAppliesWins) {
    struct Case {
        std::string reference;
        std::size_t expected; // variant index
    } cases[] = {
        {"p:subsystem:s", 1},      // also blocked and without a content hash
        {"p:function:blocked", 2}, // also without a content hash
        {"p:function:nohash", 3},
        {"p:function:none", 0},
        {"quillmark:eid:ffffffffffffffffffffffffffffffff", 0}, // its binding is orphaned
        {"quillmark:eid:", 0},
        {"quillmark:eid", 4}, // shorter than the SEI prefix: an entity id
        {kSei, 4},
    };
    // Indexes follow the variant's order: 0 not found, 1 subsystem, 2 blocked, 3 content hash
    // missing, 4 ready. The subsystem s meets the conditions for 1, 2 and 3 and must give 1.
    for (const auto& c : cases) EXPECT_EQ(lookup(c.reference).index(), c.expected) << c.reference;
    // The not-found answer carries the reference as the caller sent it, even when it matched a
    // binding.
    EXPECT_EQ(std::get<EntityNotFound>(lookup("quillmark:eid:ffffffffffffffffffffffffffffffff")).reference,
              "quillmark:eid:ffffffffffffffffffffffffffffffff");
    const auto blocked = std::get<BriefingBlocked>(lookup("p:function:blocked"));
    EXPECT_EQ(blocked.reason, "unscanned_source");
    EXPECT_EQ(blocked.entity_brief.at("id"), "p:function:blocked");
    EXPECT_EQ(std::get<ContentHashMissing>(lookup("p:function:nohash")).entity_id, "p:function:nohash");
    EXPECT_EQ(std::get<Subsystem>(lookup("p:subsystem:s")).entity_json.at("kind"), "subsystem");
}

TEST_F(SummaryLookupTest, ReadyCountsResolvedAndAmbiguousCallsOnly) {
    // Edges run from caller to callee. Into f come g with no confidence named, h as ambiguous and
    // nohash as inferred; the inferred one is left out, giving 2 callers. The single edge out of f
    // gives a fan-out of 1.
    index.edges({{"calls", "p:function:g", "p:function:f"},
                 {"calls", "p:function:h", "p:function:f", "ambiguous"},
                 {"calls", "p:function:nohash", "p:function:f", "inferred"},
                 {"calls", "p:function:f", "p:function:h"}});
    // Looking up by the bound identifier must yield the entity id in the cache key, so both
    // spellings of a reference share one cached row.
    const auto ready = std::get<Ready>(lookup(kSei));
    EXPECT_EQ(ready.entity.id, "p:function:f");
    EXPECT_EQ(ready.caller_count, 2);
    EXPECT_EQ(ready.fan_out, 1);
    EXPECT_EQ(ready.guidance, "");
    EXPECT_EQ(ready.cache_key.entity_id, "p:function:f");
    EXPECT_EQ(ready.cache_key.content_hash, "h1");
    EXPECT_EQ(ready.cache_key.prompt_template_id, "leaf-v1");
    EXPECT_EQ(ready.cache_key.model_tier, "m1");
    EXPECT_EQ(ready.cache_key.guidance_fingerprint, "guidance-empty");
    EXPECT_EQ(ready.entity_json.at("id"), "p:function:f");
    EXPECT_FALSE(ready.cached.has_value());
}

TEST_F(SummaryLookupTest, TheCachedRowIsTheOneUnderExactlyTheKeyWhateverItsAge) {
    // Each of these three rows differs from the wanted key in exactly one part: the model, the
    // guidance fingerprint, then the content hash. A query that ignored any of those parts would
    // return a row here.
    cache_row("p:function:f", "h1", "other-model", "guidance-empty");
    cache_row("p:function:f", "h1", "m1", "guidance:00");
    cache_row("p:function:f", "h0", "m1", "guidance-empty");
    EXPECT_FALSE(std::get<Ready>(lookup("p:function:f")).cached.has_value());
    cache_row("p:function:f", "h1", "m1", "guidance-empty");
    const auto ready = std::get<Ready>(lookup("p:function:f"));
    ASSERT_TRUE(ready.cached.has_value());
    // The row dates from 2020 and kNow lies in 2027, yet it is returned. Judging the age is left
    // to the tools that call the lookup.
    EXPECT_EQ(ready.cached->created_at, "2020-01-01T00:00:00Z");
}

TEST_F(SummaryLookupTest, GuidanceComesFromAttachedAndMatchingUnexpiredSheets) {
    // The surrounding blanks and the newline are there to be trimmed; the expected block holds
    // just "use the pool".
    sheet("attached", {{"scope_level", "function"}, {"content", "  use the pool  \n"}});
    // Has no guides edge, so it can reach f solely through its kind rule.
    sheet("by_kind", {{"scope_level", "project"},
                      {"content", "Keep it short."},
                      {"match_rules", {{{"type", "kind"}, {"value", "function"}}}}});
    sheet("expired", {{"scope_level", "function"}, {"content", "old"}, {"expires", "2000-01-01T00:00:00Z"}});
    // Attached to f, but nothing is left after trimming, so it must not even contribute a heading.
    // The next sheet does the same with content that is a number.
    sheet("blank", {{"scope_level", "function"}, {"content", "   "}});
    sheet("not_text", {{"scope_level", "function"}, {"content", 7}});
    sheet("elsewhere", {{"scope_level", "function"}, {"content", "no"}, {"match_rules", {{{"type", "kind"}, {"value", "class"}}}}});
    index.edges({{"guides", "core:guidance:attached", "p:function:f"},
                 {"guides", "core:guidance:expired", "p:function:f"},
                 {"guides", "core:guidance:blank", "p:function:f"},
                 {"guides", "core:guidance:not_text", "p:function:f"}});
    const auto ready = std::get<Ready>(lookup("p:function:f"));
    // The project sheet precedes the function sheet although "attached" was inserted first and
    // sorts first by id, so the order follows the scope level. A blank line separates the sheets.
    const std::string expected =
        "Guidance sheet core:guidance:by_kind:\nKeep it short.\n\nGuidance sheet core:guidance:attached:\nuse the pool";
    EXPECT_EQ(ready.guidance, expected);
    // The hash covers the assembled block, headings included, so a change in the set, order or
    // wording of the sheets leads to a different cache key.
    EXPECT_EQ(ready.cache_key.guidance_fingerprint, "guidance:" + base::blake3_hex(expected));
    // Only the rule applies to g.
    EXPECT_EQ(std::get<Ready>(lookup("p:function:g")).guidance, "Guidance sheet core:guidance:by_kind:\nKeep it short.");
}

TEST(GuidanceFingerprint, BlankIsEmptyAndOtherwiseHashesTheUntrimmedText) {
    EXPECT_EQ(guidance_fingerprint(""), "guidance-empty");
    EXPECT_EQ(guidance_fingerprint(" \n\t"), "guidance-empty");
    EXPECT_EQ(guidance_fingerprint("a"), "guidance:" + base::blake3_hex("a"));
    // Whitespace is ignored only when deciding whether the text is blank. Once there is something
    // to hash, a leading space changes the fingerprint.
    EXPECT_NE(guidance_fingerprint("a"), guidance_fingerprint(" a"));
}

TEST_F(SummaryLookupTest, AStorageFailureEndsTheRead) {
    // SQLite performs an implicit DELETE when it drops a table with foreign keys enforced, so
    // enforcement is turned off first. The entity tables stay intact: f is still found, and the
    // failure comes from the cache read, which must not pass for an absent row.
    index.sql("PRAGMA foreign_keys = OFF; DROP TABLE summary_cache;");
    auto out = load_summary_cache_row(server, "p:function:f", "m1", kNow);
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().joined().find("no such table: summary_cache"), std::string::npos) << out.error().joined();
}

} // namespace
} // namespace quillmark::mcp::tools::summary
