// Decoding the records a plug-in returns: which inputs decode, and the one line of text each
// refused input gives (the member that sorts first is the one named).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plugin/records/protocol_records.h"

namespace quillmark::plugin::records {
namespace {

using base::Json;

// Runs one decoder and reports only success or its text.
using Decoder = std::function<base::Result<void>(Json)>;

// The decoders return results of different types, which one table could not hold. Wrapping each in
// the same signature drops the decoded value and keeps the outcome, so a single loop can drive
// them all. Tests that need the value call the decoder directly.
template <class F>
Decoder only_outcome(F decoder) {
    // The decoder is captured by copy because the returned function outlives this call's
    // parameter.
    return [decoder](Json value) -> base::Result<void> {
        auto decoded = decoder(std::move(value));
        // The error is moved out of the typed result into the void one, so its message reaches the
        // table's comparison unchanged.
        if (!decoded.ok()) return std::move(decoded).take_error();
        return base::ok();
    };
}

// One input and its outcome. `record` is a key for decoder_for, and `input` is JSON text that is
// parsed before the decoder sees it.
struct DecodeCase {
    const char* record;
    const char* input;
    const char* error; // "" when the input decodes
};

// Members that are present are judged before absent ones are missed: {"edges": 2} is refused for
// its integer, not for lacking `entities`. Null counts as absent only for some members: `severity`
// and `source_byte_start` accept it, `tags`, `stats` and `confidence` do not, and `capabilities`
// may be null but not left out. Integers must be written as integers, so 2.0 and 1e3 are refused
// for u64. The bounds are exact: 18446744073709551615 fits u64, 9223372036854775808 is one too
// many for i64, and -9223372036854775808 still fits.
const std::vector<DecodeCase> kCases = {
    {"initialize", R"({"name": "x", "version": "1", "ontology_version": "", "capabilities": null})", ""},
    {"initialize", R"({"name": "x", "version": "1", "ontology_version": "1"})", "missing field `capabilities`"},
    {"initialize", R"({"name": 1, "version": "1", "ontology_version": "1", "capabilities": {}})",
     "invalid type: integer `1`, expected a string"},
    {"initialize", R"([])", "invalid type: sequence, expected struct InitializeResult"},
    {"initialize", R"("x")", "invalid type: string \"x\", expected struct InitializeResult"},
    {"result", R"({"entities": []})", ""},
    {"result", R"({})", "missing field `entities`"},
    {"result", R"({"entities": [], "stats": null})", "invalid type: null, expected struct AnalyzeFileStats"},
    {"result", R"({"entities": [], "stats": {}})", ""},
    {"result", R"({"edges": 2})", "invalid type: integer `2`, expected a sequence"},
    {"result", R"({"edges": 1, "findings": 2, "entities": []})", "invalid type: integer `1`, expected a sequence"},
    {"result", R"({"entities": null})", "invalid type: null, expected a sequence"},
    {"result", R"({"entities": [5, "x"], "unknown": true})", ""},
    {"result", R"({"entities": [], "stats": {"unresolved_call_sites": [{"caller_entity_id": "a", "site_ordinal": 0,
        "source_byte_start": 0, "source_byte_end": 1}]}})",
     "missing field `callee_expr`"},
    {"result", R"({"entities": [], "findings": [{"subcode": "QKRN-PY-X"}]})", "missing field `message`"},
    {"stats", R"({"reference_sites_total": -1})", "invalid value: integer `-1`, expected u64"},
    {"stats", R"({"reference_sites_total": 2.0})", "invalid type: floating point `2.0`, expected u64"},
    {"stats", R"({"reference_sites_total": "2"})", "invalid type: string \"2\", expected u64"},
    {"stats", R"({"reference_sites_total": null})", "invalid type: null, expected u64"},
    {"stats", R"({"reference_sites_total": 18446744073709551615})", ""},
    {"stats", R"({"pyright_query_latency_ms": [12, 40]})", ""},
    {"stats", R"({"pyright_query_latency_ms": [1.5]})", "invalid type: floating point `1.5`, expected u64"},
    {"stats", R"({"extractor_parse_latency_ms": 1e3})", "invalid type: floating point `1000.0`, expected u64"},
    {"stats", R"({"extractor_parse_latency_ms": true})", "invalid type: boolean `true`, expected u64"},
    {"stats", R"({"unresolved_call_sites": {}})", "invalid type: map, expected a sequence"},
    {"call_site", R"({"caller_entity_id": "a", "site_ordinal": -1, "source_byte_start": -5, "source_byte_end": 1,
        "callee_expr": "f"})", ""},
    {"call_site", R"({"caller_entity_id": "a", "site_ordinal": null, "source_byte_start": 0, "source_byte_end": 1,
        "callee_expr": "f"})", "invalid type: null, expected i64"},
    {"finding", R"({"subcode": "S", "message": "m", "severity": null})", ""},
    {"finding", R"({"subcode": "S", "message": "m", "severity": "fatal"})", ""},
    {"finding", R"({"subcode": "S", "message": "m", "metadata": null})", "invalid type: null, expected a map"},
    {"finding", R"({"subcode": "S", "message": "m", "metadata": []})", "invalid type: sequence, expected a map"},
    {"entity", R"(5)", "invalid type: integer `5`, expected struct RawEntity"},
    {"entity", R"({"id": "a", "kind": "k", "qualified_name": "q", "source": {"file_path": "f"}})", ""},
    {"entity", R"({"id": "a", "kind": "k", "qualified_name": "q", "source": {"file_path": "f"}, "tags": null})",
     "invalid type: null, expected a sequence"},
    {"entity", R"({"id": "a", "kind": "k", "qualified_name": "q", "source": null})",
     "invalid type: null, expected struct RawSource"},
    {"entity", R"({"id": "a", "kind": "k", "qualified_name": "q", "source": {}})", "missing field `file_path`"},
    {"entity", R"({"id": "a", "kind": "k", "qualified_name": "q"})", "missing field `source`"},
    {"entity", R"({"kind": "k", "qualified_name": "q", "source": {"file_path": "f"}, "tags": [1]})",
     "invalid type: integer `1`, expected a string"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b"})", ""},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "confidence": "Resolved"})",
     "unknown variant `Resolved`, expected one of `resolved`, `ambiguous`, `inferred`"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "confidence": null})",
     "invalid type: null, expected string or map"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "confidence": {}})",
     "invalid value: map, expected map with a single key"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "confidence": {"inferred": 1}})",
     "invalid type: integer `1`, expected unit"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "confidence": {"sure": null}})",
     "unknown variant `sure`, expected one of `resolved`, `ambiguous`, `inferred`"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "confidence": 3})",
     "invalid type: integer `3`, expected string or map"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "source_byte_start": null})", ""},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "source_byte_start": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"edge", R"({"kind": "calls", "from_id": "a", "to_id": "b", "source_byte_end": -9223372036854775808})", ""},
    {"error", R"({"code": -32600, "message": "bad", "data": null})", ""},
    {"error", R"({"code": "E1", "message": "bad"})", "invalid type: string \"E1\", expected i64"},
    {"error", R"({"code": 1.5, "message": "bad"})", "invalid type: floating point `1.5`, expected i64"},
    {"error", R"({"message": "bad"})", "missing field `code`"},
};

// Maps the key in a row to its decoder. A name that matches no branch goes to decode_raw_error,
// the case for "error", so a new record kind needs its own branch here before rows can use it.
Decoder decoder_for(std::string_view record) {
    if (record == "initialize") return only_outcome(decode_initialize_result);
    if (record == "result") return only_outcome(decode_analyze_file_result);
    if (record == "stats") return only_outcome(decode_analyze_file_stats);
    if (record == "call_site") return only_outcome(decode_unresolved_call_site);
    if (record == "finding") return only_outcome(decode_analyze_file_finding);
    if (record == "entity") return only_outcome(decode_raw_entity);
    if (record == "edge") return only_outcome(decode_raw_edge);
    return only_outcome(decode_raw_error);
}

// Runs each row through parse, decoder choice and decode, then compares either success or the
// exact error text.
TEST(ProtocolRecords, TableOfInputs) {
    for (const DecodeCase& c : kCases) {
        SCOPED_TRACE(std::string(c.record) + " " + c.input);
        // The inputs are all well-formed JSON, even those to be refused, so a refusal comes from
        // the decoder and not from the parser.
        Json value = base::parse_json(c.input).value();
        auto outcome = decoder_for(c.record)(std::move(value));
        // The view makes this a test of the characters; comparing the bare pointers would compare
        // addresses.
        if (std::string_view(c.error).empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful outcome.
            EXPECT_TRUE(outcome.ok()) << outcome.error().message();
            continue;
        }
        // Must stop here if the input decoded after all, since the next line reads the error.
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message(), c.error);
    }
}

// Only `entities` is sent, so everything else shows its default: empty lists and a zero count. The
// elements are not decoded at this stage: the 5 is kept as raw JSON beside the object, and one bad
// entity does not cost the whole result. Each element can then be given to decode_raw_entity by
// itself.
TEST(ProtocolRecords, DefaultsOfAnAnalyzeFileResult) {
    auto result = decode_analyze_file_result(base::parse_json(R"({"entities": [5, {"a": 1}]})").value());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->entities.size(), 2u);
    EXPECT_EQ(result->entities[0], Json(5));
    EXPECT_TRUE(result->edges.empty());
    EXPECT_TRUE(result->findings.empty());
    EXPECT_EQ(result->stats.unresolved_call_sites_total, 0u);
    EXPECT_TRUE(result->stats.unresolved_call_sites.empty());
    EXPECT_TRUE(result->stats.pyright_query_latency_ms.empty());
}

// Null and empty text are values that were sent, not missing members. The decoder passes them on,
// and judging them is left to whoever reads the result; leaving `capabilities` out altogether is
// refused in the table above.
TEST(ProtocolRecords, InitializeKeepsNullCapabilitiesAndEmptyOntologyVersion) {
    auto result = decode_initialize_result(
        base::parse_json(R"({"name": "x", "version": "1", "ontology_version": "", "capabilities": null})").value());
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->capabilities.is_null());
    EXPECT_EQ(result->ontology_version, "");
}

// Unknown members are kept at the level where they stood: `docstring` goes to the entity's extra
// and `line` to its source's extra. A flattened copy would lose that difference.
TEST(ProtocolRecords, EntityKeepsUnknownMembersWhereTheyWereSent) {
    auto entity = decode_raw_entity(base::parse_json(R"({"id": "python:function:m.f", "kind": "function",
        "qualified_name": "m.f", "docstring": "hi", "extra_null": null, "parent_id": null,
        "source": {"file_path": "m.py", "line": 3}, "tags": ["a", "b"], "signature": {"args": 1}})")
                                        .value());
    ASSERT_TRUE(entity.ok()) << entity.error().message();
    // The two are `docstring` and `extra_null`. A null under an unknown name is kept as a null
    // value, whereas the null `parent_id` is a known member, so it becomes an unset optional and
    // does not appear in extra.
    EXPECT_EQ(entity->extra.size(), 2u);
    EXPECT_EQ(entity->extra.at("docstring"), Json("hi"));
    EXPECT_TRUE(entity->extra.at("extra_null").is_null());
    EXPECT_EQ(entity->source.file_path, "m.py");
    EXPECT_EQ(entity->source.extra.size(), 1u);
    EXPECT_EQ(entity->source.extra.at("line"), Json(3));
    EXPECT_FALSE(entity->parent_id.has_value());
    EXPECT_EQ(entity->tags, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(entity->signature.has_value());
    EXPECT_EQ(entity->signature->at("args"), Json(1));
}

// A tier may be written as a plain string or as a map with the tier as its single key and null as
// its value. Both forms give the same enum.
TEST(ProtocolRecords, EdgeConfidenceForms) {
    struct Form {
        const char* json;
        EdgeConfidence tier;
    };
    for (const Form& form : {Form{R"("resolved")", EdgeConfidence::Resolved}, Form{R"("ambiguous")", EdgeConfidence::Ambiguous},
                             Form{R"({"inferred": null})", EdgeConfidence::Inferred}}) {
        auto tier = decode_edge_confidence(base::parse_json(form.json).value());
        ASSERT_TRUE(tier.ok()) << form.json;
        EXPECT_EQ(tier.value(), form.tier);
    }
    // With no `confidence` sent the edge counts as resolved, so a sender has to state any weaker
    // tier. Absent `properties` stay unset and are not turned into an empty map, which lets a
    // reader tell the two apart.
    auto edge = decode_raw_edge(base::parse_json(R"({"kind": "calls", "from_id": "a", "to_id": "b", "weight": 2})").value());
    ASSERT_TRUE(edge.ok());
    EXPECT_EQ(edge->confidence, EdgeConfidence::Resolved);
    EXPECT_EQ(edge->extra.at("weight"), Json(2));
    EXPECT_FALSE(edge->properties.has_value());
}

// Near misses of known names are the risk here: another case, an empty name, a trailing space.
// None may fill or overwrite the real member, and none may be dropped.
TEST(ProtocolRecords, MemberNamesMatchByteForByteAndEveryOtherNameLandsInExtra) {
    // A differently cased name is not the member: `kind` stays missing.
    auto edge = decode_raw_edge(base::parse_json(R"({"Kind": "calls", "from_id": "a", "to_id": "b"})").value());
    ASSERT_FALSE(edge.ok());
    EXPECT_EQ(edge.error().message(), "missing field `kind`");
    // Now both spellings are present. `kind` is filled from the exact name alone, and "to_id "
    // with its trailing space leaves `to_id` at "b".
    edge = decode_raw_edge(
        base::parse_json(R"({"kind": "calls", "Kind": "x", "from_id": "a", "to_id": "b", "": 1, "to_id ": 2})").value());
    ASSERT_TRUE(edge.ok()) << edge.error().message();
    EXPECT_EQ(edge->kind, "calls");
    EXPECT_EQ(edge->to_id, "b");
    // Comparing the whole map proves that nothing else slipped in, such as a known member stored a
    // second time.
    EXPECT_EQ(edge->extra, (JsonMap{{"", Json(1)}, {"Kind", Json("x")}, {"to_id ", Json(2)}}));

    auto entity = decode_raw_entity(base::parse_json(R"({"id": "p:function:f", "kind": "function",
        "qualified_name": "f", "source": {"file_path": "m.py"}, "ID": "other", "Tags": ["t"], "": null})")
                                        .value());
    ASSERT_TRUE(entity.ok()) << entity.error().message();
    EXPECT_EQ(entity->id, "p:function:f");
    // "Tags" is not `tags`, so the list keeps its empty default and the array that was sent is
    // found in extra below.
    EXPECT_TRUE(entity->tags.empty());
    EXPECT_EQ(entity->extra, (JsonMap{{"", Json(nullptr)}, {"ID", Json("other")}, {"Tags", Json::array({"t"})}}));
}

// Checks the values behind two records that the table tests only for success or refusal.
TEST(ProtocolRecords, FindingAndCallSiteValues) {
    auto finding = decode_analyze_file_finding(
        base::parse_json(R"({"subcode": "QKRN-PY-X", "message": "m", "metadata": {"b": 1, "a": [true]}})").value());
    ASSERT_TRUE(finding.ok());
    EXPECT_FALSE(finding->severity.has_value());
    ASSERT_EQ(finding->metadata.size(), 2u);
    // "b" was sent first, yet iteration starts at "a": metadata is ordered by key, so its order
    // does not depend on the sender.
    EXPECT_EQ(finding->metadata.begin()->first, "a");

    // Decoding checks types, not sense. An ordinal of -1 and the unbalanced callee text "g(x" both
    // pass, and the unknown `note` does not cause a refusal. A range check therefore has to happen
    // after this step.
    auto site = decode_unresolved_call_site(base::parse_json(R"({"caller_entity_id": "a", "site_ordinal": -1,
        "source_byte_start": 4, "source_byte_end": 9, "callee_expr": "g(x", "note": 1})")
                                                .value());
    ASSERT_TRUE(site.ok());
    EXPECT_EQ(site->site_ordinal, -1);
    EXPECT_EQ(site->source_byte_end, 9);
}

// The first `code` is a string, which would be refused as an i64. Success with 7 shows that the
// last occurrence replaces the earlier one before types are checked, so the earlier value cannot
// cause an error.
TEST(ProtocolRecords, RepeatedMemberKeepsTheLastOccurrence) {
    auto error = decode_raw_error(base::parse_json(R"({"code": "x", "message": "m", "code": 7})").value());
    ASSERT_TRUE(error.ok()) << error.error().message();
    EXPECT_EQ(error->code, 7);
}

} // namespace
} // namespace quillmark::plugin::records
