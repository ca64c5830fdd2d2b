// The TOML record decoder: faults met in written order, redefined keys named with their
// table, value found parts, and kest.toml through the same rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/manifest/manifest.h"

namespace quillmark::plugin::manifest {
namespace {

// When the text holds no newline, rfind gives npos and npos + 1 wraps to 0, so a one-line message
// comes back whole. For "a\nb" the newline is at 1 and the result is "b"; a text ending in a
// newline gives an empty string.
std::string last_line(const std::string& text) { return text.substr(text.rfind('\n') + 1); }

// One row of the table: toml goes to decode_manifest as it stands, and name labels a failure
// through SCOPED_TRACE.
struct TextCase {
    const char* name;
    const char* toml;
    // Only the end of the message is held here, since the lines before it may show the position
    // and an excerpt of the source, as the test of the repeated key's place spells out.
    const char* last_line;
};

// Many rows hold more than one fault, and the expected line tells which must win. In the first,
// zeta is unknown and name has the wrong type; a decoder walking its keys alphabetically would
// reach name first, so expecting zeta pins the written order. Rows with a lone table also lack
// other required parts, yet the fault inside that table is the one reported.
TEST(TomlDecode, FaultsOfManifestText) {
    const std::vector<TextCase> cases = {
        {"first fault in written order, not in key order", "[plugin]\nzeta = 1\nname = 2\n",
         "unknown field `zeta`, expected one of `name`, `plugin_id`, `version`, `protocol_version`, `executable`, "
         "`language`, `extensions`"},
        {"a value fault before a missing key", "[plugin]\nname = 2\n", "invalid type: integer `2`, expected a string"},
        {"missing keys in declared order", "[plugin]\nlanguage = \"x\"\n", "missing field `name`"},
        {"unknown top-level keys skipped", "zzz = 1\n[aaa]\nb = 2\n", "missing field `plugin`"},
        {"table where a record is expected", "plugin = 5\n", "invalid type: integer `5`, expected struct PluginMeta"},
        {"array of tables as a record", "[[plugin]]\nname = \"x\"\n", "invalid type: map, expected a string"},
        {"boolean as a string", "[plugin]\nname = true\n", "invalid type: boolean `true`, expected a string"},
        {"float as u64", "[capabilities.runtime]\nexpected_max_rss_mb = 1.0\n",
         "invalid type: floating point `1.0`, expected u64"},
        {"string as boolean", "[capabilities.runtime]\ntarnwick_aware = \"yes\"\n",
         "invalid type: string \"yes\", expected a boolean"},
        {"date-time as a string", "[plugin]\nname = 1979-05-27T07:32:00Z\n",
         "invalid type: datetime `1979-05-27T07:32:00Z`, expected a string"},
        {"integrations not a map", "integrations = [1]\n", "invalid type: sequence, expected a map"},
        {"integration entry not a map", "[integrations]\ntarnwick = \"x\"\n", "invalid type: string \"x\", expected a map"},
        {"schema entry", "[signature]\nschema_version = 1\n[signature.schemas.f]\nw = 1\n",
         "unknown field `w`, expected `v` or `fields`"},
        {"pyright", "[capabilities.runtime.pyright]\npin = \"1\"\nextra = 1\n", "unknown field `extra`, expected `pin`"},
        {"roles", "[ontology.roles]\nmethods = []\n",
         "unknown field `methods`, expected one of `file_scope`, `callable`, `syntax_degraded_module`"},
        {"repeated key", "[plugin]\nname = \"a\"\nname = \"b\"\n", "duplicate key `name` in table `plugin`"},
        {"repeated key at the top", "x = 1\nx = 2\n", "duplicate key `x` in document root"},
        {"repeated dotted key", "[a]\nb.c = 1\nb.c = 2\n", "duplicate key `c` in table `a.b`"},
        {"repeated quoted key", "[a]\n\"na me\" = 1\n  \"na me\"   =   2\n", "duplicate key `na me` in table `a`"},
        {"repeated key in an array-of-tables entry", "[[t]]\nk = 1\n[[t]]\nk = 1\nk = 2\n",
         "duplicate key `k` in table `t`"},
        {"repeated nested header", "[a.b]\n[a.b]\n", "duplicate key `b` in table `a`"},
        {"repeated key below an implicit parent", "[x.y]\nz = 1\nz = 2\n", "duplicate key `z` in table `x.y`"},
        {"repeated key inside an inline table", "x = {a = 1, a = 2}\n",
         "Error while parsing key-value pair: cannot redefine existing integer 'a'"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_manifest(c.toml);
        // The assertion must stop the test, because error() is read next. It leaves the whole
        // function, so the rows after one that decodes are not run.
        ASSERT_FALSE(decoded.ok());
        // The wording is compared exactly, and the full message is printed on a mismatch to show
        // where the fault was placed.
        EXPECT_EQ(last_line(decoded.error().message()), c.last_line) << decoded.error().message();
    }
}

TEST(TomlDecode, RepeatedKeyIsPlacedAtTheKey) {
    auto decoded = decode_manifest("[a]\n\"na me\" = 1\n  \"na me\"   =   2\n");
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message(),
              "TOML parse error at line 3, column 3\n"
              "  |\n"
              "3 |   \"na me\"   =   2\n"
              "  |   ^^^^^^^\n"
              "duplicate key `na me` in table `a`");
}

// The roles record has three fields, so the first three elements fill them by position and the
// fourth and fifth are surplus. The fifth is an integer where the others are arrays, so decoding
// it like them would raise a type fault. The text must still fail, because the ontology table
// lacks its other keys, and the kind of failure shows how far decoding got.
TEST(TomlDecode, PositionalValuesBeyondTheFieldsAreIgnored) {
    auto decoded = decode_manifest("[ontology]\nroles = [[\"m\"], [], [], [\"ignored\"], 5]\n");
    ASSERT_FALSE(decoded.ok());
    // Decoding went past `roles` and on to the missing keys of the ontology table.
    EXPECT_EQ(last_line(decoded.error().message()), "missing field `entity_kinds`");
}

} // namespace
} // namespace quillmark::plugin::manifest
