// Entity ids: the joined text, the order of segment checks and the refusal texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/records/entity_id.h"

namespace quillmark::plugin::records {
namespace {

// One row of the table. `ok` decides how `expected` is read, so both must change together when a
// row moves between accepted and refused.
struct IdCase {
    std::string plugin_id;
    std::string kind;
    std::string name;
    std::string expected; // the id text, or the refusal text
    bool ok;
};

// The rows also pin which check wins. With plugin_id and kind both empty the refusal names
// plugin_id, and "fn:x" breaks the grammar too yet is refused for its colon, so that check comes
// first. The name has no grammar: spaces, slashes and non-ASCII letters pass, while an empty name
// or a colon does not.
TEST(EntityId, TableOfSegments) {
    const std::vector<IdCase> cases = {
        {"python", "function", "pkg.mod.func", "python:function:pkg.mod.func", true},
        {"python", "class", "pkg.mod.Cls", "python:class:pkg.mod.Cls", true},
        {"core", "file", "src/a b/Ünï.py", "core:file:src/a b/Ünï.py", true},
        {"a", "b1_", "x", "a:b1_:x", true},
        {"python", "function", std::string(5000, 'q'), "python:function:" + std::string(5000, 'q'), true},
        {"python", "function", "", "segment canonical_qualified_name empty", false},
        {"Py", "function", "x", "segment plugin_id violates ADR-022 grammar [a-z][a-z0-9_]*: \"Py\"", false},
        {"python", "fn:x", "x", "segment kind contains reserved ':' separator: \"fn:x\"", false},
        {"", "", "x", "segment plugin_id empty", false},
        {"python", "", "x", "segment kind empty", false},
        {"python", "function", "a::b", "segment canonical_qualified_name contains reserved ':' separator: \"a::b\"", false},
        {"_py", "function", "x", "segment plugin_id violates ADR-022 grammar [a-z][a-z0-9_]*: \"_py\"", false},
        {"1py", "function", "x", "segment plugin_id violates ADR-022 grammar [a-z][a-z0-9_]*: \"1py\"", false},
        {"python", "my-kind", "x", "segment kind violates ADR-022 grammar [a-z][a-z0-9_]*: \"my-kind\"", false},
        {"pythön", "function", "x", "segment plugin_id violates ADR-022 grammar [a-z][a-z0-9_]*: \"pythön\"", false},
        {"py\"", "function", "x", "segment plugin_id violates ADR-022 grammar [a-z][a-z0-9_]*: \"py\\\"\"", false},
    };
    for (const IdCase& c : cases) {
        // The name is cut to 40 characters so that the row with 5000 of them does not flood a
        // failure message.
        SCOPED_TRACE(c.plugin_id + "|" + c.kind + "|" + c.name.substr(0, 40));
        auto id = EntityId::make(c.plugin_id, c.kind, c.name);
        // Stops the test on a mismatch, because the lines below read the id or the error according
        // to `c.ok`.
        ASSERT_EQ(id.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(id->str(), c.expected);
            continue;
        }
        EXPECT_EQ(id.error().message(), c.expected);
        // The typed error must be reachable behind the text, so that a caller can branch on its
        // kind.
        EXPECT_NE(id.error().find<EntityIdError>(), nullptr);
    }
}

// The MalformedId error is built by hand to pin its text: "a:b" has two segments where three are
// needed.
TEST(EntityId, ErrorKindsAndMalformedText) {
    auto colon = EntityId::make("python", "k:", "x");
    ASSERT_FALSE(colon.ok());
    EXPECT_EQ(colon.error().find<EntityIdError>()->kind, EntityIdError::Kind::SegmentContainsColon);
    EXPECT_EQ(EntityIdError({EntityIdError::Kind::MalformedId, {}, "a:b"}).message(),
              "EntityId must have exactly 3 colon-separated segments, got: \"a:b\"");
}

TEST(EntityId, IdentifierGrammar) {
    for (const char* good : {"a", "abc", "a1", "a_b_2", "z9__"}) EXPECT_TRUE(is_identifier(good)) << good;
    // Each row breaks the grammar in its own way: nothing at all, a wrong first character, or a
    // character outside a-z, 0-9 and underscore further on.
    for (const char* bad : {"", "_a", "1a", "A", "aB", "a-b", "a.b", "é", "a b"}) EXPECT_FALSE(is_identifier(bad)) << bad;
}

} // namespace
} // namespace quillmark::plugin::records
