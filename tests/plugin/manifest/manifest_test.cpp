// plugin.toml: the fixture manifests under tests/fixtures/plugin/manifests, each accepted or
// refused with its text, and the decoded values of the accepted ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "plugin/manifest/manifest_parse.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::plugin::manifest {
namespace {

// Parses manifests read from fixture files and compares the outcome with fixed expectations. A
// table pairs each refused file with its error kind, its position and the last line of its
// message, and further tests read the decoded fields of the accepted files. The rule tests at the
// end need finer variation, so they append text to an accepted manifest or call the prefix checks
// directly.
std::string fixture(const std::string& name) {
    return quillmark::testing::read_file(std::string(QUILLMARK_FIXTURES_DIR) + "/plugin/manifests/" + name);
}

// One refused file and the parts of its error that are compared. The kind is held apart from the
// text because Malformed and IdentifierGrammar messages start with the same code.
struct Refusal {
    const char* file;
    ManifestError::Kind kind;
    const char* position; // "line L, column C" of a placed fault, "" for none
    const char* last_line; // the last line of the message
};

using Kind = ManifestError::Kind;

// Faults tied to a place in the TOML text carry a position and a message of several lines. Faults
// without one have a single-line message, so their last line is the whole text, code included.
// Several rows sit just past a limit: 65 integrations against 64, 4294967296 against the largest
// u32, and 0 for a memory figure that must be positive. "QKRN-FACT-PY-" shows that a prefix inside
// a reserved namespace is refused as well as the namespace itself.
const std::vector<Refusal> kRefusals = {
    {"refuse_not_utf8.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: manifest is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 41"},
    {"refuse_syntax_error.toml", Kind::Malformed, "line 5, column 17",
     "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly prohibited"},
    {"refuse_duplicate_key.toml", Kind::Malformed, "line 9, column 1", "duplicate key `name` in table `plugin`"},
    {"refuse_duplicate_table.toml", Kind::Malformed, "line 17, column 1", "duplicate key `plugin` in document root"},
    {"refuse_missing_plugin.toml", Kind::Malformed, "", "QKRN-INFRA-MANIFEST-MALFORMED: missing field `plugin`"},
    {"refuse_missing_runtime_key.toml", Kind::Malformed, "line 11, column 1", "missing field `tarnwick_aware`"},
    {"refuse_capabilities_without_runtime.toml", Kind::Malformed, "line 2, column 16", "missing field `runtime`"},
    {"refuse_unknown_plugin_key.toml", Kind::Malformed, "line 9, column 1",
     "unknown field `author`, expected one of `name`, `plugin_id`, `version`, `protocol_version`, `executable`, "
     "`language`, `extensions`"},
    {"refuse_unknown_capabilities_key.toml", Kind::Malformed, "line 12, column 1",
     "unknown field `network`, expected `runtime`"},
    {"refuse_unknown_signature_key.toml", Kind::Malformed, "line 24, column 1",
     "unknown field `version`, expected `schema_version` or `schemas`"},
    {"refuse_negative_rss.toml", Kind::Malformed, "line 12, column 23", "invalid value: integer `-1`, expected u64"},
    {"refuse_schema_version_range.toml", Kind::Malformed, "line 23, column 18",
     "invalid value: integer `4294967296`, expected u32"},
    {"refuse_integration_number.toml", Kind::Malformed, "line 23, column 11",
     "invalid type: integer `3`, expected a string"},
    {"refuse_roles_plain_strings.toml", Kind::Malformed, "line 21, column 10",
     "invalid type: string \"module\", expected a sequence"},
    {"refuse_name_not_string.toml", Kind::Malformed, "line 3, column 8", "invalid type: integer `1`, expected a string"},
    {"refuse_ontology_short_array.toml", Kind::Malformed, "line 2, column 12",
     "invalid length 2, expected struct Ontology with 5 elements"},
    {"refuse_too_many_integrations.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: [integrations] has 65 entries; maximum is 64"},
    {"refuse_empty_name.toml", Kind::Malformed, "", "QKRN-INFRA-MANIFEST-MALFORMED: [plugin].name must not be empty"},
    {"refuse_empty_plugin_id.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: [plugin].plugin_id must not be empty"},
    {"refuse_plugin_id_grammar.toml", Kind::IdentifierGrammar, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: plugin_id \"Py\" violates ADR-022 identifier grammar"},
    {"refuse_empty_extensions.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: [plugin].extensions must not be empty"},
    {"refuse_extension_grammar.toml", Kind::IdentifierGrammar, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: extensions \".pyi\" violates ADR-022 identifier grammar"},
    {"refuse_entity_kinds_empty.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: [ontology].entity_kinds must declare at least one kind"},
    {"refuse_entity_kind_grammar_first.toml", Kind::IdentifierGrammar, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: entity_kinds \"Module\" violates ADR-022 identifier grammar"},
    {"refuse_reserved_kind.toml", Kind::ReservedKind, "",
     "QKRN-INFRA-MANIFEST-RESERVED-KIND: entity kind \"file\" is reserved by the core (ADR-022)"},
    {"refuse_role_grammar.toml", Kind::IdentifierGrammar, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: ontology.roles.callable \"Fn\" violates ADR-022 identifier grammar"},
    {"refuse_role_undeclared.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: ontology.roles.callable kind \"method\" is not declared in ontology.entity_kinds"},
    {"refuse_edge_kind_grammar.toml", Kind::IdentifierGrammar, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: edge_kinds \"calls-to\" violates ADR-022 identifier grammar"},
    {"refuse_rule_id_prefix_grammar.toml", Kind::IdentifierGrammar, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: rule_id_prefix \"QKRN-\" violates ADR-022 identifier grammar"},
    {"refuse_rule_id_namespace.toml", Kind::RuleIdNamespace, "",
     "QKRN-INFRA-RULE-ID-NAMESPACE: rule_id_prefix \"QKRN-INFRA-\" is a core-reserved namespace (ADR-022)"},
    {"refuse_rule_id_namespace_inside.toml", Kind::RuleIdNamespace, "",
     "QKRN-INFRA-RULE-ID-NAMESPACE: rule_id_prefix \"QKRN-FACT-PY-\" is a core-reserved namespace (ADR-022)"},
    {"refuse_zero_rss.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: [capabilities.runtime].expected_max_rss_mb must be > 0"},
    {"refuse_unknown_code_key.toml", Kind::Malformed, "line 24, column 1", "unknown field `roots`, expected `files`"},
    {"refuse_code_file_outside.toml", Kind::Malformed, "",
     "QKRN-INFRA-MANIFEST-MALFORMED: [code].files entry \"../elsewhere/x.py\" must be a relative path below the "
     "manifest's directory, with wildcards only in its last component"},
};

TEST(ManifestFixtures, EachRefusalWithItsText) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.file);
        auto manifest = parse_manifest(fixture(r.file));
        ASSERT_FALSE(manifest.ok());
        // The lookup gives null when the error is of another type, so it is asserted before the
        // kind is read.
        const ManifestError* error = manifest.error().find<ManifestError>();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, r.kind);
        std::string text = manifest.error().message();
        // In a message without a line break rfind returns npos, and npos + 1 wraps to 0, so the
        // whole text is compared.
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), r.last_line) << text;
        // The view compares the characters; testing the pointer would not tell an empty position
        // from a real one.
        if (std::string_view(r.position).empty()) {
            // A fault with no position must not gain a source excerpt, so its message has to stay
            // on one line.
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
            continue;
        }
        // Only the first line is compared here, which carries the position; the excerpt between
        // first and last line is checked in full by the next test.
        EXPECT_EQ(text.substr(0, text.find('\n')),
                  std::string("QKRN-INFRA-MANIFEST-MALFORMED: TOML parse error at ") + r.position);
    }
}

TEST(ManifestFixtures, PlacedFaultShowsTheLineAndACaret) {
    auto manifest = parse_manifest(fixture("refuse_unknown_plugin_key.toml"));
    ASSERT_FALSE(manifest.ok());
    // The margin is as wide as the line number, one digit here, and the six carets cover the six
    // letters of `author` from column 1.
    EXPECT_EQ(manifest.error().message(),
              "QKRN-INFRA-MANIFEST-MALFORMED: TOML parse error at line 9, column 1\n"
              "  |\n"
              "9 | author = \"someone\"\n"
              "  | ^^^^^^\n"
              "unknown field `author`, expected one of `name`, `plugin_id`, `version`, `protocol_version`, "
              "`executable`, `language`, `extensions`");
}

TEST(ManifestFixtures, FullManifestValues) {
    auto parsed = parse_manifest(fixture("valid_full.toml"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const Manifest& m = parsed.value();
    EXPECT_EQ(m.plugin.name, "Python");
    EXPECT_EQ(m.plugin.plugin_id, "python");
    EXPECT_EQ(m.plugin.executable, "quillmark-plugin-python");
    EXPECT_EQ(m.plugin.extensions, (std::vector<std::string>{"py", "pyi"}));
    EXPECT_EQ(m.capabilities.runtime.expected_max_rss_mb, 512u);
    EXPECT_EQ(m.capabilities.runtime.expected_entities_per_file, 200u);
    // The pyright table is optional, so its presence is asserted before the pin is read through
    // it.
    ASSERT_TRUE(m.capabilities.runtime.pyright.has_value());
    EXPECT_EQ(m.capabilities.runtime.pyright->pin, "1.1.380");
    EXPECT_EQ(m.ontology.edge_kinds, (std::vector<std::string>{"calls", "imports"}));
    EXPECT_EQ(m.ontology.rule_id_prefix, "QKRN-PY-");
    EXPECT_TRUE(m.ontology.role_includes(OntologyRole::Callable, "function"));
    // Each role has its own list: "module" is a declared kind and belongs to the degraded-module
    // role, yet it must not count as callable.
    EXPECT_FALSE(m.ontology.role_includes(OntologyRole::Callable, "module"));
    EXPECT_TRUE(m.ontology.role_includes(OntologyRole::SyntaxDegradedModule, "module"));
    ASSERT_EQ(m.integrations.size(), 2u);
    // The entries come out with "brindlet" ahead of "tarnwick", so code that walks the
    // integrations meets them in that order.
    EXPECT_EQ(m.integrations.begin()->first, "brindlet");
    EXPECT_EQ(m.integrations.at("tarnwick").at("mode"), "strict");
    ASSERT_TRUE(m.signature.has_value());
    EXPECT_EQ(m.signature->schema_version, 1u);
    EXPECT_EQ(m.signature->schemas.at("function").v, 2u);
    EXPECT_EQ(m.signature->schemas.at("function").fields, (std::vector<std::string>{"params", "returns"}));
    // A signature schema may list no fields at all; it is kept with an empty list.
    EXPECT_TRUE(m.signature->schemas.at("class").fields.empty());
}

TEST(ManifestFixtures, DefaultsWhenOptionalTablesAreAbsent) {
    // An absent signature or pyright table has to stay distinguishable from a present one, so
    // those are empty optionals, while absent lists and roles simply decode as empty vectors.
    for (const char* file : {"valid_minimal.toml", "valid_extra_top_level.toml", "valid_64_integrations.toml"}) {
        SCOPED_TRACE(file);
        auto parsed = parse_manifest(fixture(file));
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_FALSE(parsed->signature.has_value());
        EXPECT_FALSE(parsed->capabilities.runtime.pyright.has_value());
        EXPECT_TRUE(parsed->ontology.edge_kinds.empty());
        EXPECT_TRUE(parsed->ontology.roles.file_scope.empty());
        EXPECT_TRUE(parsed->ontology.roles.callable.empty());
        EXPECT_TRUE(parsed->ontology.roles.syntax_degraded_module.empty());
    }
    EXPECT_TRUE(parse_manifest(fixture("valid_minimal.toml"))->integrations.empty());
    // 64 entries is the largest accepted count; the refusal table holds the file with 65.
    EXPECT_EQ(parse_manifest(fixture("valid_64_integrations.toml"))->integrations.size(), 64u);
}

TEST(ManifestFixtures, InlineTablesDottedKeysAndPositionalRoles) {
    auto parsed = parse_manifest(fixture("valid_inline_and_dotted.toml"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    EXPECT_EQ(parsed->plugin.plugin_id, "golang");
    EXPECT_EQ(parsed->capabilities.runtime.expected_max_rss_mb, 256u);
    // A true `reads_outside_project_root` passes here; the handshake refuses it.
    EXPECT_TRUE(parsed->capabilities.runtime.reads_outside_project_root);
    // A prefix may have several segments, and digits are allowed in the later ones.
    EXPECT_EQ(parsed->ontology.rule_id_prefix, "QKRN-GO-V2-");
    EXPECT_EQ(parsed->ontology.roles.file_scope, (std::vector<std::string>{"package"}));
    EXPECT_EQ(parsed->ontology.roles.callable, (std::vector<std::string>{"func"}));
    // A role left out while others are given decodes as empty, not as an error.
    EXPECT_TRUE(parsed->ontology.roles.syntax_degraded_module.empty());
}

TEST(ManifestFixtures, CodeFilesAsWritten) {
    auto parsed = parse_manifest(fixture("valid_code_files.toml"));
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    // The entries are kept as patterns in manifest order. Parsing does not expand the wildcard, so
    // the list has two elements however many files would match.
    EXPECT_EQ(parsed->code.files, (std::vector<std::string>{"quillmark_python/*.py", "lib/helpers.txt"}));
    EXPECT_TRUE(parse_manifest(fixture("valid_minimal.toml"))->code.files.empty());
}

TEST(ManifestRules, CodeFilesStayBelowTheManifestsDirectory) {
    const std::string minimal = fixture("valid_minimal.toml");
    struct Case {
        const char* path;
        bool accepted;
    };
    // Paths are judged component by component. "..x" passes because only a component that is
    // exactly ".." is refused, and "a//b.py" and "a/" fail on an empty component. A wildcard is
    // accepted in the last component only, so "pkg/?.py" passes while "p?g/x.py" does not.
    const Case cases[] = {
        {"a.py", true},          {"pkg/*.py", true},  {"pkg/sub/m*.py", true}, {"..x/a.py", true},
        {"", false},             {"/etc/passwd", false}, {"../x.py", false},    {"a/../b.py", false},
        {"./a.py", false},       {"a//b.py", false},  {"a/", false},           {"*/x.py", false}, {"p?g/x.py", false}, {"pkg/?.py", true},
        {"pkg/./a.py", false},   {"..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The table is added to a manifest that is accepted on its own, so a refusal can only come
        // from the path. The base file must not have a [code] table of its own, since a second one
        // would be refused as a duplicate key.
        auto parsed = parse_manifest(minimal + "\n[code]\nfiles = [" + base::debug_quote(c.path) + "]\n");
        // The error is read only when parsing failed, because an accepted manifest has no message
        // to show.
        EXPECT_EQ(parsed.ok(), c.accepted) << (parsed.ok() ? "" : parsed.error().message());
    }
}

TEST(ManifestRules, RuleIdPrefixGrammarAndNamespaces) {
    // This check covers the grammar alone: "QKRN-INFRA-PY-" is well formed here and reserved
    // below, so a caller needs both checks to accept a prefix.
    for (const char* good : {"QKRN-PY-", "QKRN-PY-2X-", "QKRN-A-B-C-", "QKRN-INFRA-PY-"}) EXPECT_TRUE(is_rule_id_prefix(good)) << good;
    // The rows cover a missing segment, a missing final hyphen, an empty segment, lower case on
    // either side, a wrong lead and an underscore.
    for (const char* bad : {"", "QKRN-", "QKRN-PY", "QKRN--PY-", "QKRN-py-", "qkrn-PY-", "QKRNX-PY-", "QKRN-P_Y-", "-"})
        EXPECT_FALSE(is_rule_id_prefix(bad)) << bad;
    // The match includes the hyphen after the namespace name, so everything below "QKRN-INFRA-" is
    // reserved while "QKRN-INFRAX-" stays free.
    for (const char* reserved : {"QKRN-INFRA-", "QKRN-FACT-", "QKRN-INFRA-PY-", "QKRN-FACT-X-"})
        EXPECT_TRUE(in_reserved_namespace(reserved)) << reserved;
    for (const char* free : {"QKRN-PY-", "QKRN-INFRAX-", "QKRN-FACTS-"}) EXPECT_FALSE(in_reserved_namespace(free)) << free;
}

TEST(ManifestRules, UnsupportedCapabilityText) {
    // The error is built directly because parsing accepts a manifest with this capability; the
    // host raises the refusal during the handshake and puts its own words in front of this text.
    EXPECT_EQ(ManifestError::unsupported_capability("reads_outside_project_root").message(),
              "QKRN-INFRA-MANIFEST-UNSUPPORTED-CAPABILITY: capability \"reads_outside_project_root\" is not supported in v0.1");
}

} // namespace
} // namespace quillmark::plugin::manifest
