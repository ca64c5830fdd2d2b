// The tracker's records as the strict reader takes them: defaults, aliases, duplicates, missing
// fields in declaration order, integer rules, the array form, and trailing content.
#include "federation/brindlet/brindlet_records.h"

#include <gtest/gtest.h>

namespace quillmark::federation::brindlet {
namespace {

using base::Json;

// A piece of the error message expected, or empty for success.
struct RecordCase {
    std::string body;
    std::string error;
};

// Decode is a template parameter so that decoders with different result types can share the loop.
// The ASSERT leaves only this helper, not the calling test, so the checks that follow a table
// still run.
template <class Decode>
void run_table(const char* record, Decode decode, const std::vector<RecordCase>& cases) {
    for (const auto& c : cases) {
        auto decoded = decode(c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(decoded.ok()) << record << " " << c.body << ": " << decoded.error().message();
            continue;
        }
        ASSERT_FALSE(decoded.ok()) << record << " " << c.body;
        // Only a piece of the message is looked for, so a row need not spell out the position or
        // context around it.
        EXPECT_NE(decoded.error().message().find(c.error), std::string::npos)
            << record << " " << c.body << ": " << decoded.error().message();
    }
}

TEST(BrindletRecords, AssociationsTable) {
    // A record may also be an array that gives its fields by position. Three of the five elements
    // are enough for an association, since the last two have defaults, while two stop at the
    // missing third: "invalid length 2". The outer record has one field, so "[[],[]]" has an
    // element too many. An absent list is empty, but a null one is refused. Both spellings of the
    // entity id fill one field, so giving both is a duplicate even when the values agree, and
    // errors use the quillmark spelling. Where two fields are missing, the first declared is
    // named.
    run_table("associations", decode_entity_associations,
              {
                  {"{}", ""},
                  {" [] ", ""},
                  {R"({"associations":null})", "invalid type: null, expected a sequence"},
                  {R"({"associations":[{"issue_id":"i","tembrel_entity_id":"e","content_hash_at_attach":"h"}]})", ""},
                  {R"({"associations":[{"issue_id":"i","tembrel_entity_id":"e","quillmark_entity_id":"e",
                      "content_hash_at_attach":"h"}]})",
                   "duplicate field `quillmark_entity_id`"},
                  {R"({"associations":[{"issue_id":"i","content_hash_at_attach":"h"}]})",
                   "missing field `quillmark_entity_id`"},
                  {R"({"associations":[{"quillmark_entity_id":"e"}]})", "missing field `issue_id`"},
                  {R"({"associations":[["i","e"]]})", "invalid length 2, expected struct EntityAssociation with 5 elements"},
                  {R"({"associations":[["i","e","h"]]})", ""},
                  {R"({"associations":[]} x)", "expected end of input"},
                  {"[[],[]]", "trailing characters"},
                  {R"({"associations":[],"extra":{"deep":[1,{"a":null}]}})", ""},
                  {R"({"associations":[],"extra":[1,})", "line 1"},
                  {"\"text\"", "expected struct EntityAssociationsResponse"},
              });
    // The aliased key must land in quillmark_entity_id, and the absent attached_at must become an
    // empty string.
    auto decoded = decode_entity_associations(
        R"({"associations":[{"issue_id":"i","tembrel_entity_id":"e","content_hash_at_attach":"h","attached_by":"me"}]})");
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0].quillmark_entity_id, "e");
    EXPECT_EQ((*decoded)[0].attached_by, "me");
    EXPECT_EQ((*decoded)[0].attached_at, "");
}

TEST(BrindletRecords, IssueDetailTable) {
    // The id may be absent, which explains the error for "[]": position 0 takes its default,
    // position 1, the title, is the first that must be there, so the length reported is 1. A
    // priority of 2.0 is refused although it is whole, and 9223372036854775808 is one more than
    // the largest i64.
    run_table("issue", decode_issue_detail,
              {
                  {R"({"title":"t","status":"s","priority":1})", ""},
                  {R"({"id":"a","issue_id":"b","title":"t","status":"s","priority":1})", "duplicate field `id`"},
                  {R"({"title":"t","status":"s"})", "missing field `priority`"},
                  {R"({"title":"t","status":"s","priority":2.0})", "invalid type: floating point `2.0`, expected i64"},
                  {R"({"title":"t","status":"s","priority":9223372036854775808})", "invalid value"},
                  {"[]", "invalid length 1, expected struct IssueDetail with 4 elements"},
                  {R"(["a","t","s",3])", ""},
              });
    // A negative priority is accepted; the only range kept is that of i64.
    auto aliased = decode_issue_detail(R"({"issue_id":"b","title":"t","status":"s","priority":-4})");
    ASSERT_TRUE(aliased.ok());
    EXPECT_EQ(aliased->id, "b");
    EXPECT_EQ(aliased->priority, -4);
}

TEST(BrindletRecords, FindingsFilesAndObservationsTables) {
    // One bad item refuses the whole answer: the first two findings are complete, yet the third,
    // without its message, fails the decoding. Null stands for absent in severity and line_end.
    run_table("findings", decode_tarnwick_findings,
              {
                  {"{}", ""},
                  {R"({"items":[["r","m"]]})", ""},
                  {R"({"items":[{"rule_id":"r","message":"m"},{"rule_id":"r","message":"m"},{"rule_id":"r"}]})",
                   "missing field `message`"},
                  {R"({"items":[{"rule_id":"r","message":"m","line_start":9223372036854775808}]})", "invalid value"},
                  {R"({"items":[{"rule_id":"r","message":"m","severity":null,"line_end":null}]})", ""},
              });
    // Absent and null differ for a plain boolean: without has_more the default applies, with null
    // the answer is refused.
    run_table("files", decode_kest_files,
              {
                  {"{}", ""},
                  {R"({"has_more":null})", "invalid type: null, expected a boolean"},
                  {R"({"items":[["f","p"]]})", ""},
                  {R"({"items":[["f"]]})", "invalid length 1, expected struct KestFileRecord with 2 elements"},
              });
    // The limit is unsigned, so -1 is out of range. Null is fine for line, which is optional, but
    // not for detail, which is a string with a default.
    run_table("observations", decode_kest_observations,
              {
                  {"{}", ""},
                  {R"({"limit":-1})", "invalid value: integer `-1`, expected u64"},
                  {R"({"items":[{"observation_id":"o","summary":"s","detail":null}]})",
                   "invalid type: null, expected a string"},
                  {R"({"items":[{"observation_id":"o","summary":"s","line":null}]})", ""},
              });

    // Metadata is kept as the JSON it came as, nested arrays included, without being checked
    // against a shape.
    auto finding = decode_tarnwick_findings(R"({"items":[{"rule_id":"r","message":"m","metadata":{"a":[[1]]}}]})");
    ASSERT_TRUE(finding.ok());
    EXPECT_EQ(finding->items[0].metadata, Json::parse(R"({"a":[[1]]})"));
    EXPECT_FALSE(finding->items[0].severity.has_value());
    auto bare = decode_tarnwick_findings(R"({"items":[["r","m"]]})");
    ASSERT_TRUE(bare.ok());
    // Metadata that was not sent reads as null, not as an empty object, so a caller must test for
    // it before looking up keys.
    EXPECT_TRUE(bare->items[0].metadata.is_null());

    auto observations = decode_kest_observations(R"({"items":[{"observation_id":"o","summary":"s"}],"has_more":true})");
    ASSERT_TRUE(observations.ok());
    EXPECT_EQ(observations->items[0].priority, 0);
    EXPECT_FALSE(observations->items[0].line.has_value());
    EXPECT_TRUE(observations->has_more);
    // An answer without a limit stays apart from one whose limit is 0.
    EXPECT_FALSE(observations->limit.has_value());
}

TEST(BrindletRecords, ObservationCreateTable) {
    // This decoder takes a parsed value, not text, so an array with an element too many is
    // reported by its length, where the text readers above speak of trailing characters. Unknown
    // keys are ignored, but there is no alias: "id" does not stand in for observation_id.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::parse(R"({"observation_id":"o","other":1})"), ""},
        {Json::parse(R"({"id":"o"})"), "missing field `observation_id`"},
        {Json::parse(R"({"observation_id":5})"), "invalid type: integer `5`, expected a string"},
        {Json::parse(R"(["o"])"), ""},
        {Json::array(), "invalid length 0, expected struct ObservationCreateResponse with 1 element"},
        {Json::parse(R"(["o","p"])"), "invalid length 2, expected fewer elements in array"},
        {Json("o"), "expected struct ObservationCreateResponse"},
    };
    for (const auto& [value, error] : cases) {
        auto decoded = decode_observation_create(value);
        if (error.empty()) {
            // Every accepted row carries the id "o", so the one comparison below serves them all.
            ASSERT_TRUE(decoded.ok()) << value << ": " << decoded.error().message();
            EXPECT_EQ(decoded->observation_id, "o");
            continue;
        }
        ASSERT_FALSE(decoded.ok()) << value;
        EXPECT_NE(decoded.error().message().find(error), std::string::npos) << decoded.error().message();
    }
}

} // namespace
} // namespace quillmark::federation::brindlet
