// Host-finding builders: fixed rule ids, message templates with quoted values, raw properties.
#include <gtest/gtest.h>

#include "plugin/records/host_finding.h"

namespace quillmark::plugin::records {
namespace {

// One builder's result beside the finding it must equal. `name` only labels a failure. The builder
// has already run by the time the row exists, so the loop below does nothing but compare.
struct BuilderCase {
    const char* name;
    HostFinding finding;
    HostFinding expected;
};

// Each row pins the three parts of a finding separately. Numbers given to a builder come back as
// decimal strings in the properties, so a size of 70000 is stored as "70000", while the message
// carries the same digits inside its sentence. A change to a rule id, a property key or the
// wording of a template has to be repeated in its row here.
TEST(HostFindings, EveryBuilder) {
    // The fields are given by position: caller id, ordinal, start byte, end byte, callee text. The
    // ordinal of -1 must reach the properties as "-1" with its sign, and the bytes as "3" and "9".
    // The callee text "g" appears in neither the expected message nor the expected properties.
    records::UnresolvedCallSite site{"fixture:function:a.f", -1, 3, 9, "g"};
    // Watch the quoting when adding rows. The path /tmp/a"b stands in the message between quotes
    // with its own quote escaped by a backslash, but in the properties as it was given. Reader
    // errors and reasons follow the colon with no quotes round them. A builder without arguments,
    // as for the disabled path escape, leaves the properties empty.
    const BuilderCase cases[] = {
        {"oom killed", finding_oom_killed("sample", 9),
         {"QKRN-INFRA-PLUGIN-OOM-KILLED", "plugin sample killed by signal 9 (likely RLIMIT_AS enforcement per ADR-021 §2d)",
          {{"plugin_id", "sample"}, {"signal", "9"}}}},
        {"aborted", finding_aborted("sample", 6),
         {"QKRN-INFRA-PLUGIN-ABORTED",
          "plugin sample terminated abnormally (signal 6, SIGABRT — consistent with a stack overflow or explicit abort)",
          {{"plugin_id", "sample"}, {"signal", "6"}}}},
        {"path escape with a quote", finding_path_escape("/tmp/a\"b"),
         {"QKRN-INFRA-PLUGIN-PATH-ESCAPE", "entity source path escapes project root: \"/tmp/a\\\"b\"",
          {{"offending_path", "/tmp/a\"b"}}}},
        {"non-UTF-8 path", finding_non_utf8_path("a\xef\xbf\xbd.fx"),
         {"QKRN-INFRA-HOST-NON-UTF8-PATH",
          "file skipped: path is not valid UTF-8 and cannot be expressed on the JSON wire protocol: \"a\xef\xbf\xbd.fx\"",
          {{"path_lossy", "a\xef\xbf\xbd.fx"}}}},
        {"malformed entity", finding_malformed_entity("missing field `id`"),
         {"QKRN-INFRA-PLUGIN-MALFORMED-ENTITY", "plugin emitted an entity that failed to deserialise: missing field `id`",
          {{"reader_error", "missing field `id`"}}}},
        {"malformed edge", finding_malformed_edge("missing field `kind`"),
         {"QKRN-INFRA-PLUGIN-MALFORMED-EDGE", "plugin emitted an edge that failed to deserialise: missing field `kind`",
          {{"reader_error", "missing field `kind`"}}}},
        {"malformed finding", finding_malformed_finding("subcode is empty"),
         {"QKRN-INFRA-PLUGIN-MALFORMED-FINDING", "plugin emitted malformed finding: subcode is empty",
          {{"reason", "subcode is empty"}}}},
        {"undeclared kind", finding_undeclared_kind("klass", "a.B"),
         {"QKRN-INFRA-PLUGIN-UNDECLARED-KIND", "entity kind \"klass\" is not declared in the manifest ontology",
          {{"kind", "klass"}, {"qualified_name", "a.B"}}}},
        {"undeclared edge kind", finding_undeclared_edge_kind("uses", "x:a:b", "x:a:c"),
         {"QKRN-INFRA-PLUGIN-UNDECLARED-EDGE-KIND", "edge kind \"uses\" is not declared in the manifest ontology",
          {{"kind", "uses"}, {"from_id", "x:a:b"}, {"to_id", "x:a:c"}}}},
        {"id mismatch", finding_entity_id_mismatch("x:a:b", "x:a:c"),
         {"QKRN-INFRA-PLUGIN-ENTITY-ID-MISMATCH", "entity id mismatch: got \"x:a:b\", expected \"x:a:c\"",
          {{"got", "x:a:b"}, {"expected", "x:a:c"}}}},
        {"entity oversize", finding_entity_field_oversize("extra", 70000, 65536),
         {"QKRN-INFRA-PLUGIN-ENTITY-FIELD-OVERSIZE", "entity field \"extra\" is 70000 bytes, over the 65536-byte limit",
          {{"field", "extra"}, {"actual_bytes", "70000"}, {"limit_bytes", "65536"}}}},
        {"edge oversize", finding_edge_field_oversize("from_id", 5000, 4096),
         {"QKRN-INFRA-PLUGIN-EDGE-FIELD-OVERSIZE", "edge field \"from_id\" is 5000 bytes, over the 4096-byte limit",
          {{"field", "from_id"}, {"actual_bytes", "5000"}, {"limit_bytes", "4096"}}}},
        {"disabled path escape", finding_disabled_path_escape(),
         {"QKRN-INFRA-PLUGIN-DISABLED-PATH-ESCAPE", "path-escape circuit breaker tripped; plugin killed", {}}},
        {"entity cap", finding_entity_cap(500000, 500001),
         {"QKRN-INFRA-PLUGIN-ENTITY-CAP", "entity cap 500000 would be exceeded (would reach 500001)",
          {{"cap", "500000"}, {"would_reach", "500001"}}}},
        {"call site", finding_malformed_unresolved_call_site(site, "site_ordinal is negative"),
         {"QKRN-INFRA-PLUGIN-MALFORMED-UNRESOLVED-CALL-SITE",
          "plugin emitted malformed unresolved call site: site_ordinal is negative",
          {{"caller_entity_id", "fixture:function:a.f"},
           {"site_ordinal", "-1"},
           {"source_byte_start", "3"},
           {"source_byte_end", "9"},
           {"reason", "site_ordinal is negative"}}}},
        {"unsupported capability", finding_unsupported_capability("detail text"),
         {"QKRN-INFRA-MANIFEST-UNSUPPORTED-CAPABILITY", "manifest has unsupported capability: detail text",
          {{"detail", "detail text"}}}},
    };
    // Only EXPECT checks are used, so one run reports each part that differs in each row instead
    // of stopping at the first.
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.finding.rule_id, c.expected.rule_id);
        EXPECT_EQ(c.finding.message, c.expected.message);
        // The whole collection is compared, so an additional property fails the row just as a
        // missing one does.
        EXPECT_EQ(c.finding.properties, c.expected.properties);
    }
}

// The newline in "a\nb" becomes a backslash and the letter n in the message, which therefore stays
// on one line.
TEST(HostFindings, ControlCharactersAreEscapedInMessagesOnly) {
    HostFinding finding = finding_undeclared_kind("a\nb", "q");
    EXPECT_EQ(finding.message, "entity kind \"a\\nb\" is not declared in the manifest ontology");
    // The property keeps the real newline, so code that looks a kind up by its property gets the
    // exact value and has nothing to unescape.
    EXPECT_EQ(finding.properties.at("kind"), "a\nb");
}

} // namespace
} // namespace quillmark::plugin::records
