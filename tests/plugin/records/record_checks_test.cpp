// Record checks: inclusive byte limits on entity and edge fields in their fixed order, plug-in
// findings turned into host findings or refused, unresolved call sites.
#include <gtest/gtest.h>

#include "plugin/records/record_checks.h"

namespace quillmark::plugin::records {
namespace {

using base::Json;

// An object whose compact JSON text is exactly `bytes` long: {"p":"xxx…"}.
Json object_of_size(std::size_t bytes) { return Json{{"p", std::string(bytes - 8, 'x')}}; }

// Every field with a byte limit starts small here, so a case that changes one field is the only
// reason for the result it expects. Fields not set keep their defaults, and the "all small" case
// shows that these pass too.
RawEntity entity() {
    RawEntity e;
    e.id = "fixture:module:a";
    e.kind = "module";
    e.qualified_name = "a";
    e.source.file_path = "a.fx";
    return e;
}

// One row: a change applied to the small entity and the result it must give. The change is a plain
// function pointer, so a lambda in the table cannot capture anything. An empty expectation means
// that no field is over its limit.
struct EntityCase {
    const char* name;
    void (*change)(RawEntity&);
    std::optional<FieldOversize> expected;
};

// Text fields may hold 4096 bytes and JSON fields 65536 bytes of compact text. The limit itself
// passes and one byte more is reported, as 4096 against 4097 for the id. The result carries the
// field name, the measured size and the limit. A JSON field counts its punctuation: the wrapper
// {"p":""} takes 8 bytes, so 65529 letters make 65537.
TEST(EntityFieldChecks, FirstFieldOverItsLimit) {
    const EntityCase cases[] = {
        {"all small", [](RawEntity&) {}, std::nullopt},
        {"id at the limit", [](RawEntity& e) { e.id = std::string(4096, 'i'); }, std::nullopt},
        {"id one over", [](RawEntity& e) { e.id = std::string(4097, 'i'); }, FieldOversize{"id", 4097, 4096}},
        {"kind before source path",
         [](RawEntity& e) {
             // Both fields are over by the same amount, so only the order of the checks decides
             // that kind is named.
             e.kind = std::string(5000, 'k');
             e.source.file_path = std::string(5000, 'p');
         },
         FieldOversize{"kind", 5000, 4096}},
        {"qualified name", [](RawEntity& e) { e.qualified_name = std::string(4100, 'q'); },
         FieldOversize{"qualified_name", 4100, 4096}},
        {"source path", [](RawEntity& e) { e.source.file_path = std::string(4097, 'p'); },
         FieldOversize{"source.file_path", 4097, 4096}},
        {"extra at the limit", [](RawEntity& e) { e.extra = object_of_size(65536); }, std::nullopt},
        {"extra one over", [](RawEntity& e) { e.extra = object_of_size(65537); }, FieldOversize{"extra", 65537, 65536}},
        {"extra of 70000", [](RawEntity& e) { e.extra = object_of_size(70000); }, FieldOversize{"extra", 70000, 65536}},
        {"source extra", [](RawEntity& e) { e.source.extra = object_of_size(65540); },
         FieldOversize{"source.extra", 65540, 65536}},
        {"extra before source extra",
         [](RawEntity& e) {
             // The source's extra is set first and is the larger of the two, yet the entity's own
             // extra must be named, with 66000. Neither size nor order of assignment may influence
             // the answer.
             e.source.extra = object_of_size(70000);
             e.extra = object_of_size(66000);
         },
         FieldOversize{"extra", 66000, 65536}},
        // ["xxx…"] is the string plus four bytes.
        {"tags", [](RawEntity& e) { e.tags = {std::string(65533, 't')}; }, FieldOversize{"tags", 65537, 65536}},
    };
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh entity for each row keeps one row's oversized field from showing up in the next.
        RawEntity e = entity();
        c.change(e);
        // The whole optional is compared, so a right field name with a wrong size or limit still
        // fails.
        EXPECT_EQ(check_entity_fields(e), c.expected);
    }
}

// The same shape as the entity table, with changes that act on an edge.
struct EdgeCase {
    const char* name;
    void (*change)(RawEdge&);
    std::optional<FieldOversize> expected;
};

// Kind and the two end ids have the 4096 limit, extra and properties the 65536 one. Properties
// need not be an object: null passes, and a string of 70000 letters is measured as 70002 because
// its two quotes belong to the compact text.
TEST(EdgeFieldChecks, FirstFieldOverItsLimit) {
    const EdgeCase cases[] = {
        {"all small", [](RawEdge&) {}, std::nullopt},
        {"kind", [](RawEdge& e) { e.kind = std::string(4097, 'k'); }, FieldOversize{"kind", 4097, 4096}},
        {"from before to",
         [](RawEdge& e) {
             // Equal lengths leave the field name as the only sign of which end was checked first.
             e.from_id = std::string(5000, 'f');
             e.to_id = std::string(5000, 't');
         },
         FieldOversize{"from_id", 5000, 4096}},
        {"to", [](RawEdge& e) { e.to_id = std::string(4097, 't'); }, FieldOversize{"to_id", 4097, 4096}},
        {"extra", [](RawEdge& e) { e.extra = object_of_size(65537); }, FieldOversize{"extra", 65537, 65536}},
        {"properties null", [](RawEdge& e) { e.properties = Json(); }, std::nullopt},
        {"properties at the limit", [](RawEdge& e) { e.properties = object_of_size(65536); }, std::nullopt},
        {"properties a long string", [](RawEdge& e) { e.properties = Json(std::string(70000, 's')); },
         FieldOversize{"properties", 70002, 65536}},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The three values are kind, from_id and to_id, all far below the limit; the remaining
        // members keep their defaults.
        RawEdge e{"calls", "fixture:function:a.f", "fixture:function:a.g"};
        c.change(e);
        EXPECT_EQ(check_edge_fields(e), c.expected);
    }
}

// The finding is held as JSON rather than as a finished record, so each row passes through the
// decoder before it is checked.
struct FindingCase {
    const char* name;
    Json finding;   // decoded as an AnalyzeFileFinding
    std::string refusal; // "" when accepted
    // The complete map for an accepted finding. It is left empty in refused rows, where nobody
    // compares it.
    std::map<std::string, std::string> properties;
};

// The lengths sit one over each limit: the 8-byte prefix and 121 letters make a subcode of 129.
// Severity is matched by exact case. Properties are layered as severity, then metadata, then
// anchor, a later one replacing an earlier one of the same name. Metadata strings are kept bare
// and other values become compact JSON. In the last row each value of 40000 is over the
// single-value limit as well, so the total is checked before single values and before severity.
std::vector<FindingCase> finding_cases() {
    // The test below passes this same path to the validation as a literal, so the two must change
    // together.
    const std::string anchor = "src/a.fx";
    return {
        {"plain", {{"subcode", "QKRN-FX-TODO"}, {"message", "m"}}, "", {{"anchor_file_path", anchor}}},
        {"subcode equal to the prefix", {{"subcode", "QKRN-FX-"}, {"message", "m"}}, "", {{"anchor_file_path", anchor}}},
        {"empty subcode", {{"subcode", ""}, {"message", "m"}}, "subcode is empty", {}},
        {"subcode of 129 bytes", {{"subcode", "QKRN-FX-" + std::string(121, 'A')}, {"message", "m"}},
         "subcode exceeds 128 bytes", {}},
        {"outside the prefix", {{"subcode", "QKRN-PY-X\""}, {"message", "m"}},
         "subcode \"QKRN-PY-X\\\"\" is outside manifest rule_id_prefix \"QKRN-FX-\"", {}},
        {"empty message", {{"subcode", "QKRN-FX-A"}, {"message", ""}}, "message is empty", {}},
        {"message too long", {{"subcode", "QKRN-FX-A"}, {"message", std::string(4097, 'm')}}, "message exceeds 4096 bytes", {}},
        {"severity warn", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"severity", "warn"}}, "unsupported severity \"warn\"", {}},
        {"severity Info", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"severity", "Info"}}, "unsupported severity \"Info\"", {}},
        {"severity WARNING", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"severity", "WARNING"}},
         "unsupported severity \"WARNING\"", {}},
        {"severity empty", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"severity", ""}}, "severity is empty", {}},
        {"severity too long", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"severity", std::string(33, 'e')}},
         "severity exceeds 32 bytes", {}},
        {"severity warning", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"severity", "warning"}}, "",
         {{"anchor_file_path", anchor}, {"severity", "warning"}}},
        {"metadata values as text",
         {{"subcode", "QKRN-FX-A"},
          {"message", "m"},
          {"severity", "info"},
          {"metadata", {{"count", 3}, {"ok", true}, {"list", {1, 2}}, {"none", nullptr}, {"s", "text"}}}},
         "",
         {{"anchor_file_path", anchor},
          {"count", "3"},
          {"list", "[1,2]"},
          {"none", "null"},
          {"ok", "true"},
          {"s", "text"},
          {"severity", "info"}}},
        {"metadata overrides severity, anchor overrides metadata",
         {{"subcode", "QKRN-FX-A"},
          {"message", "m"},
          {"severity", "error"},
          {"metadata", {{"severity", "x"}, {"anchor_file_path", "elsewhere"}}}},
         "",
         {{"anchor_file_path", anchor}, {"severity", "x"}}},
        {"empty metadata key", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"metadata", {{"", 1}}}}, "metadata key is empty", {}},
        {"metadata key too long", {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"metadata", {{std::string(4097, 'k'), 1}}}},
         "metadata key exceeds 4096 bytes", {}},
        {"metadata value too long",
         {{"subcode", "QKRN-FX-A"}, {"message", "m"}, {"metadata", {{"k", std::string(4097, 'v')}}}},
         "metadata value for \"k\" exceeds 4096 bytes", {}},
        {"metadata too large before the severity check",
         {{"subcode", "QKRN-FX-A"},
          {"message", "m"},
          {"severity", "bad"},
          {"metadata", {{"a", std::string(40000, 'v')}, {"b", std::string(40000, 'v')}}}},
         "metadata exceeds 65536 bytes", {}},
    };
}

TEST(FindingChecks, AcceptedOrRefused) {
    // The loop keeps the returned vector alive until it ends, which is why a reference to its
    // elements is valid.
    for (FindingCase& c : finding_cases()) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_analyze_file_finding(c.finding);
        // Decoding has to succeed for refused rows too, so that a refusal can come only from the
        // validation. An unsupported severity such as "bad" is still a well-formed record at this
        // stage.
        ASSERT_TRUE(decoded.ok()) << decoded.error().joined();
        auto checked = validate_finding(std::move(decoded).value(), "QKRN-FX-", "src/a.fx");
        if (!c.refusal.empty()) {
            ASSERT_FALSE(checked.ok());
            // The full text is compared, including the escaping: a quote inside the subcode must
            // come back with a backslash before it.
            EXPECT_EQ(checked.error().message(), c.refusal);
            continue;
        }
        ASSERT_TRUE(checked.ok()) << checked.error().message();
        // The rule id is the subcode unchanged, with the prefix still on it.
        EXPECT_EQ(checked->rule_id, c.finding["subcode"].get<std::string>());
        // Every accepted row uses this message, so a new accepted row must use it too.
        EXPECT_EQ(checked->message, "m");
        EXPECT_EQ(checked->properties, c.properties);
    }
}

// The site's values are the caller, the ordinal, the start byte, the end byte and the callee text.
struct SiteCase {
    const char* name;
    UnresolvedCallSite site;
    // With no length the upper bound is not checked, so an end of 1000000 is accepted.
    std::optional<std::uint64_t> length;
    std::optional<std::string> refusal;
};

// Rows that break several rules at once fix the order: the wrong-caller row also has a negative
// ordinal, a negative start and no callee, yet only the caller is reported. Each following row
// repairs one more of these. The end byte is exclusive, so 0 to 40 covers a file of 40 bytes, 41
// is too far, and 5 to 5 is empty.
TEST(CallSiteChecks, InTheirOrder) {
    const std::string caller = "fixture:function:a.f";
    const SiteCase cases[] = {
        {"whole file", {caller, 0, 0, 40, "g"}, 40, std::nullopt},
        {"end beyond the file", {caller, 0, 0, 41, "g"}, 40, "source byte range exceeds analyzed file length"},
        {"length unknown", {caller, 0, 0, 1000000, "g"}, std::nullopt, std::nullopt},
        {"other caller", {"fixture:function:a.z", -1, -1, 0, ""}, 40, "caller entity was not accepted for this file"},
        {"negative ordinal", {caller, -1, -1, 0, ""}, 40, "site_ordinal is negative"},
        {"negative start", {caller, 0, -1, 0, ""}, 40, "source_byte_start is negative"},
        {"empty range", {caller, 0, 5, 5, "g"}, 40, "source byte range is empty or reversed"},
        {"reversed range", {caller, 0, 6, 5, "g"}, 40, "source byte range is empty or reversed"},
        {"empty callee", {caller, 0, 0, 1, ""}, 40, "callee_expr is empty"},
        {"callee of 512 bytes", {caller, 0, 0, 1, std::string(512, 'c')}, 40, std::nullopt},
        {"callee of 513 bytes", {caller, 0, 0, 1, std::string(513, 'c')}, 40, "callee_expr exceeds 512 bytes"},
    };
    // The transparent comparator allows a lookup by string view without building a string.
    const std::set<std::string, std::less<>> accepted = {caller};
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validate_unresolved_call_site(c.site, accepted, c.length), c.refusal);
    }
}

} // namespace
} // namespace quillmark::plugin::records
