// Entity rows: the full row, the reduced row of a blocked entity, the secret-like test, the
// file-scope test and the blocked-subject answer.
#include "mcp/tools/shared/entity_json.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/query/entities/entity_lookups.h"
#include "storage/support/query_fixture.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using storage::EntityRecord;
using namespace storage::testing;

// `count` distinct bytes, none of them a separator.
std::string distinct_bytes(std::size_t count) {
    // Since no byte repeats, a string of n of them has an entropy of exactly log2(n) bits per
    // byte, which lets a test choose a value just above or below the limit. The alphabet has 62
    // characters, and substr would quietly return fewer than asked beyond that.
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return std::string(alphabet.substr(0, count));
}

// The text is cut at dots and colons, and one segment that meets both limits marks the whole text.
// The boundary lies between 22 distinct bytes, about 4.46 bits, and 23, about 4.52.
TEST(LooksHighEntropy, SegmentsOfTwentyBytesAndFourAndAHalfBits) {
    // Long enough at 40 bytes, so it is the entropy limit alone that lets ordinary hex digests
    // through.
    const std::string hex40 = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        std::string text;
        bool secret;
    } cases[] = {
        {"", false},
        {"a.b:c.d", false},
        {distinct_bytes(20), false}, // log2(20) < 4.5
        {distinct_bytes(22), false},
        {distinct_bytes(23), true},
        {distinct_bytes(32), true},
        {hex40, false}, // 16 symbols: at most 4 bits
        {"python:function:pkg." + distinct_bytes(32) + ".run", true},
        {distinct_bytes(16) + "." + distinct_bytes(16), false}, // the dot cuts it in two
        {"::" + distinct_bytes(30) + "::", true},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_high_entropy(c.text), c.secret) << c.text;
}

TEST(IsFileScopeEntity, TopLevelEntitiesOfAFileOutsideCore) {
    EntityRecord under_file;
    under_file.plugin_id = "python";
    under_file.kind = "class";
    // Sets both fields to the same file, which is the first way to be file scope: the parent is
    // the source file.
    under_file.parent_id = under_file.source_file_id = "core:file:a.py";
    // The second way: a module with no parent that has a path and a line span. It has no
    // source_file_id, so the first rule cannot be what accepts it.
    EntityRecord module;
    module.plugin_id = "python";
    module.kind = "module";
    module.source_file_path = "/r/a.py";
    module.source_line_start = 1;
    module.source_line_end = 9;
    // This and the records below each change one field of an accepted record, so a failing check
    // points to the rule that broke.
    EntityRecord core = under_file;
    core.plugin_id = "core";
    EntityRecord nested = under_file;
    nested.parent_id = "python:class:a.C";
    EntityRecord other_file = under_file;
    other_file.source_file_id = "core:file:b.py";
    EntityRecord module_without_lines = module;
    module_without_lines.source_line_end.reset();
    EntityRecord module_with_parent = module;
    module_with_parent.parent_id = "python:package:p";
    EXPECT_TRUE(is_file_scope_entity(under_file));
    EXPECT_TRUE(is_file_scope_entity(module));
    EXPECT_FALSE(is_file_scope_entity(core));
    EXPECT_FALSE(is_file_scope_entity(nested));
    EXPECT_FALSE(is_file_scope_entity(other_file));
    EXPECT_FALSE(is_file_scope_entity(module_without_lines));
    EXPECT_FALSE(is_file_scope_entity(module_with_parent));
}

TEST(EntityJson, FullRowWithSeiAndTagsAndReducedRowWhenBlocked) {
    QueryIndex index;
    const std::string secret = distinct_bytes(32);
    index.entities({
        {.id = "p:function:a.f",
         .name = "a.f",
         .short_name = "f",
         .path = "/r/a.py",
         .line_start = 3,
         .line_end = 9,
         .content_hash = "h1"},
        {.id = "p:function:lonely"},
        {.id = "p:function:true", .properties = R"({"briefing_blocked":true})"},
        {.id = "p:function:s", .name = "ordinary", .short_name = secret,
         .properties = R"({"briefing_blocked":"secret_in_file"})"},
    });
    // Two plugins give the same entity the tag "b". The row must list it once, with the tags in
    // sorted order, hence ["a","b"].
    index.tag("p:function:a.f", "p", "b").tag("p:function:a.f", "q", "a").tag("p:function:a.f", "q", "b");
    index.tag("p:function:true", "p", "t").tag("p:function:s", "p", "never");
    index.binding("quillmark:eid:00000000000000000000000000000001", "p:function:a.f", "alive");
    index.binding("quillmark:eid:00000000000000000000000000000002", "p:function:true", "alive");
    // An orphaned binding does not count: the row for this entity shows a null sei.
    index.binding("quillmark:eid:00000000000000000000000000000003", "p:function:lonely", "orphaned");
    // The blocked entity has a live binding and a tag, so their absence from its row proves that
    // they are withheld and not merely missing.
    index.binding("quillmark:eid:00000000000000000000000000000004", "p:function:s", "alive");

    // The macro checks and unwraps the query result, and value() then takes out the record, so an
    // id that was not stored stops the test here.
    auto load = [&](const char* id) { return QM_ASSERT_OK(storage::query::entity_by_id(index.conn(), id)).value(); };
    EXPECT_EQ(entity_json(index.conn(), load("p:function:a.f")),
              Json::parse(R"({"content_hash":"h1","id":"p:function:a.f","kind":"function","name":"a.f",
                              "sei":"quillmark:eid:00000000000000000000000000000001","short_name":"f",
                              "source_file_path":"/r/a.py","source_line_end":9,"source_line_start":3,
                              "tags":["a","b"]})"));
    // The smallest possible entity: unknown fields are written as null and tags as an empty array,
    // so the keys are the same as in a full row.
    EXPECT_EQ(entity_json(index.conn(), load("p:function:lonely")),
              Json::parse(R"({"content_hash":null,"id":"p:function:lonely","kind":"function",
                              "name":"p:function:lonely","sei":null,"short_name":"p:function:lonely",
                              "source_file_path":null,"source_line_end":null,"source_line_start":null,"tags":[]})"));
    // A briefing_blocked that is not a string leaves the entity open.
    const Json open = entity_json(index.conn(), load("p:function:true"));
    EXPECT_EQ(open["sei"], "quillmark:eid:00000000000000000000000000000002");
    EXPECT_EQ(open["tags"], Json::array({"t"}));
    EXPECT_FALSE(open.contains("briefing_blocked"));

    // The store keeps only JSON properties; a record read otherwise is still never shown whole.
    EntityRecord malformed = load("p:function:lonely");
    // Changed in memory only. The row is built from the record passed in, not read again from the
    // store.
    malformed.properties = "not json";
    const Json bad = entity_json(index.conn(), malformed);
    // The reason is made up by the code, as the unreadable properties cannot provide one. Failing
    // to parse blocks the entity, so a possible block is not overlooked.
    EXPECT_EQ(bad["briefing_blocked"], "malformed_properties_json");
    EXPECT_EQ(bad["sei"], nullptr);
    // A reduced row has no tags key at all, whereas an open entity without tags has an empty
    // array.
    EXPECT_FALSE(bad.contains("tags"));
    EXPECT_EQ(bad["id"], "p:function:lonely");

    const Json blocked = entity_json(index.conn(), load("p:function:s"));
    // The names are judged one by one. short_name is 32 distinct bytes, 5 bits each, and becomes
    // null, while "ordinary" and the id pass the test and stay. Path, lines and content hash are
    // null whatever they hold.
    EXPECT_EQ(blocked, Json({{"briefing_blocked", "secret_in_file"},
                             {"content_hash", nullptr},
                             {"id", "p:function:s"},
                             {"kind", "function"},
                             {"name", "ordinary"},
                             {"sei", nullptr},
                             {"short_name", nullptr},
                             {"source_file_path", nullptr},
                             {"source_line_end", nullptr},
                             {"source_line_start", nullptr}}));
    // The brief form does not apply that reduction: the short name comes out as stored.
    EXPECT_EQ(entity_brief_json(load("p:function:s"))["short_name"], secret);
}

TEST(EntityJson, BatchesShareOneSeiAndOneTagQueryPerFiveHundred) {
    QueryIndex index;
    std::vector<EntityRecord> records;
    for (int i = 0; i < 600; ++i) {
        const std::string id = "p:function:f" + std::to_string(i);
        index.entity({.id = id});
        // Tags ids 0, 100 and so on up to 500, which puts tagged rows on both sides of the batch
        // boundary.
        if (i % 100 == 0) index.tag(id, "p", "t");
        records.push_back(QM_ASSERT_OK(storage::query::entity_by_id(index.conn(), id)).value());
    }
    std::vector<const EntityRecord*> pointers;
    // The pointers refer into records, so that vector must not grow from here on.
    for (const auto& r : records) pointers.push_back(&r);
    // Created after the loads above, so that their queries are not counted.
    StatementCounter counter(index.conn());
    const auto rows = entity_rows_json(index.conn(), pointers);
    // 600 rows make two batches, 500 and 100, with one sei and one tag query for each batch.
    EXPECT_EQ(counter.count(), 4);
    ASSERT_EQ(rows.size(), 600u);
    // Row 500 opens the second batch. Its tag, and the lack of one on 501, show that results are
    // matched to the right row across the boundary.
    EXPECT_EQ(rows[500]["tags"], Json::array({"t"}));
    EXPECT_EQ(rows[501]["tags"], Json::array());
    EXPECT_EQ(rows[599]["id"], "p:function:f599");
}

TEST(EntityJson, FailedLookupsDegradeToNullSeiAndNoTags) {
    QueryIndex index;
    index.entity({.id = "p:function:f"});
    // The record has to be loaded first, as the next line removes tables that the lookups need.
    const EntityRecord record = QM_ASSERT_OK(storage::query::entity_by_id(index.conn(), "p:function:f")).value();
    index.sql("DROP TABLE entity_tags; DROP TABLE sei_bindings;");
    const Json row = entity_json(index.conn(), record);
    // The failed queries leave a usable row and no error. A null sei therefore does not prove that
    // the entity has no binding.
    EXPECT_EQ(row["sei"], nullptr);
    EXPECT_EQ(row["tags"], Json::array());
}

TEST(BriefingBlockedResult, RemediationByReason) {
    const char* unscanned =
        "Entity source file was not covered by the pre-ingest secret scan. Re-run with scanner coverage for that "
        "path or fix the plugin source path before requesting a summary.";
    const char* flagged =
        "File flagged by pre-ingest secret scan. Fix the secret or whitelist via "
        ".kest/quillmark/secrets-baseline.yaml. See ADR-013.";
    // Only unscanned_source has its own advice. The other two reasons share the text for flagged
    // files, even malformed properties, where no scan result is involved.
    for (const auto& [reason, text] : std::vector<std::pair<std::string, std::string>>{
             {"unscanned_source", unscanned}, {"malformed_properties_json", flagged}, {"secret_in_file", flagged}}) {
        const Json envelope = briefing_blocked_result(reason);
        // A blocked subject is an answer and not a failure: ok stays true, and the caller has to
        // look at available.
        EXPECT_EQ(envelope["ok"], true);
        EXPECT_EQ(envelope["truncated"], false);
        EXPECT_EQ(envelope["result"],
                  Json({{"available", false}, {"briefing_blocked", reason}, {"remediation", text}}));
    }
}

} // namespace
} // namespace quillmark::mcp
