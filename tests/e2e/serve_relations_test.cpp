// `quillmark serve` over a real index answering the relation and subsystem tools: the rows, the
// paging, the anchors read from the project's files, the refusals and the error envelopes.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ids/hash.h"
#include "base/json/json.h"
#include "support/must.h"
#include "support/project_index.h"
#include "support/temp_dir.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;

// Fills an index by hand with one small Python file, a subsystem of three modules and an
// inheritance edge, then queries it through `serve`. The file on disk, its stored hash and the
// edge's byte range are all derived from this one text, so they stay in step when it is edited;
// the line and column expected by the tests do not. Each test sends its calls in one session and
// reads the answers by request number, starting at 1.
const std::string kText = "class Base:\n    pass\n\n\nclass Sub(Base):\n    pass\n";

// Gives each test its own index, filled in `SetUp` before the server starts. The rows cover a
// module without a path, one blocked from briefing, and a class that reaches its subsystem through
// its module.
struct ServeRelations : ::testing::Test {
    ProjectIndex index;

    void SetUp() override {
        write_file(index.project / "pkg" / "mod.py", kText);
        const std::string at = std::to_string(kText.find("Base)"));
        // Modules are inserted as mod, aaa, zzz, so a listing in name order cannot come from
        // insertion order. The range end is written as `33 + 4` and added by SQLite, giving 37,
        // just past `Base`. The alive binding lets the class also be addressed by its
        // `quillmark:eid:` id.
        index.exec(
            "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, source_file_id, source_file_path, "
            "properties, content_hash, created_at, updated_at) VALUES "
            "('core:file:pkg/mod.py', 'core', 'file', 'pkg/mod.py', 'mod.py', NULL, NULL, 'pkg/mod.py', '{}', '" +
            base::blake3_hex(kText) + "', 'c', 'u'),"
            "('core:subsystem:0123456789ab', 'core', 'subsystem', 'storage', 'storage', NULL, NULL, NULL, "
            "'{\"label\":\"storage\"}', NULL, 'c', 'u'),"
            "('py:module:pkg.mod', 'py', 'module', 'pkg.mod', 'mod', NULL, NULL, 'pkg/mod.py', '{}', NULL, 'c', 'u'),"
            "('py:module:pkg.aaa', 'py', 'module', 'pkg.aaa', 'aaa', NULL, NULL, NULL, '{}', NULL, 'c', 'u'),"
            "('py:module:pkg.zzz', 'py', 'module', 'pkg.zzz', 'zzz', NULL, NULL, 'pkg/zzz.py', "
            "'{\"briefing_blocked\":\"unscanned_source\"}', NULL, 'c', 'u'),"
            "('py:class:pkg.mod.Base', 'py', 'class', 'pkg.mod.Base', 'Base', NULL, NULL, 'pkg/mod.py', '{}', NULL, "
            "'c', 'u'),"
            "('py:class:pkg.mod.Sub', 'py', 'class', 'pkg.mod.Sub', 'Sub', NULL, NULL, 'pkg/mod.py', '{}', NULL, 'c', "
            "'u');"
            "INSERT INTO edges (kind, from_id, to_id, source_file_id, source_byte_start, source_byte_end) VALUES "
            "('contains', 'py:module:pkg.mod', 'py:class:pkg.mod.Base', NULL, NULL, NULL),"
            "('in_subsystem', 'py:module:pkg.mod', 'core:subsystem:0123456789ab', NULL, NULL, NULL),"
            "('in_subsystem', 'py:module:pkg.aaa', 'core:subsystem:0123456789ab', NULL, NULL, NULL),"
            "('in_subsystem', 'py:module:pkg.zzz', 'core:subsystem:0123456789ab', NULL, NULL, NULL),"
            "('inherits_from', 'py:class:pkg.mod.Sub', 'py:class:pkg.mod.Base', 'core:file:pkg/mod.py', " + at + ", " +
            at + " + 4);"
            "INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) VALUES "
            "('quillmark:eid:0123456789abcdef0123456789abcdef', 'py:class:pkg.mod.Base', 'alive', 'r', 'r', 'u');");
    }
};

TEST_F(ServeRelations, SubsystemToolsAnswerBothDirections) {
    // The second and third calls page through the same three members, first with limit 2 and then
    // from cursor "2". The last call passes the cursor as a number to provoke a refusal.
    auto answers = serve_tool_answers(index.project, {
        {"entity_subsystem_get", {{"id", "py:class:pkg.mod.Base"}}},
        {"subsystem_member_list", {{"id", "core:subsystem:0123456789ab"}, {"limit", 2}}},
        {"subsystem_members", {{"id", "core:subsystem:0123456789ab"}, {"cursor", "2"}}},
        {"subsystem_member_list", {{"id", "py:module:pkg.mod"}}},
        {"subsystem_of", {{"id", "py:function:none"}}},
        {"subsystem_member_list", {{"id", "core:subsystem:0123456789ab"}, {"cursor", 2}}},
    });
    const Json subsystem = {{"id", "core:subsystem:0123456789ab"},
                            {"name", "storage"},
                            {"properties", {{"label", "storage"}}},
                            {"short_name", "storage"}};
    Json found = tool_envelope(answers[1]);
    EXPECT_EQ(answers[1].at("result").at("isError"), false);
    // The class has no subsystem edge of its own. The answer follows `contains` up to `pkg.mod`
    // and that module's `in_subsystem` edge, and names the module it went through.
    EXPECT_EQ(found.at("result"), (Json{{"entity", {{"id", "py:class:pkg.mod.Base"}, {"kind", "class"}}},
                                        {"subsystem", subsystem},
                                        {"via_module_id", "py:module:pkg.mod"}}));
    Json first = tool_envelope(answers[2]).at("result");
    // Absent values appear as explicit nulls instead of missing keys, as for the path of
    // `pkg.aaa`.
    EXPECT_EQ(first.at("members"),
              (Json{{{"briefing_blocked", nullptr}, {"id", "py:module:pkg.aaa"}, {"name", "pkg.aaa"}, {"source_file_path", nullptr}},
                    {{"briefing_blocked", nullptr}, {"id", "py:module:pkg.mod"}, {"name", "pkg.mod"}, {"source_file_path", "pkg/mod.py"}}}));
    // The cursor is the offset of the next row, as a string: two of three members were returned,
    // so the next page starts at 2.
    EXPECT_EQ(first.at("next_cursor"), "2");
    EXPECT_EQ(first.at("truncated"), true);
    EXPECT_EQ(first.at("subsystem"), subsystem);
    Json second = tool_envelope(answers[3]).at("result");
    // Three members less the two skipped leaves `pkg.zzz`, and with nothing after it the cursor
    // becomes null.
    EXPECT_EQ(second.at("members").size(), 1u);
    EXPECT_EQ(second.at("members").at(0).at("briefing_blocked"), "unscanned_source");
    EXPECT_EQ(second.at("next_cursor"), nullptr);
    EXPECT_EQ(second.at("truncated"), false);
    // An entity of the wrong kind is a tool failure: the call has a result flagged `isError`, with
    // the details in its envelope.
    EXPECT_EQ(answers[4].at("result").at("isError"), true);
    EXPECT_EQ(tool_envelope(answers[4]).at("error"),
              (Json{{"code", "not-a-subsystem"}, {"message", "entity py:module:pkg.mod is kind module"}, {"retryable", false}}));
    EXPECT_EQ(tool_envelope(answers[5]).at("error").at("message"), "entity py:function:none was not found");
    // A cursor of the wrong type is refused earlier, as a JSON-RPC error with no tool envelope to
    // unpack.
    EXPECT_EQ(answers[6].at("error"), (Json{{"code", -32602}, {"message", "cursor must be a string or null"}}));
}

TEST_F(ServeRelations, RelationsCarryTheirAnchorsAndPage) {
    auto answers = serve_tool_answers(index.project, {
        {"entity_relation_list", {{"id", "py:class:pkg.mod.Base"}, {"direction", "in"}}},
        {"entity_relation_list", {{"id", "quillmark:eid:0123456789abcdef0123456789abcdef"}, {"limit", 0}, {"cursor", "+1"}}},
        {"entity_relation_list", {{"id", "py:class:pkg.mod.Sub"}, {"direction", "out"}, {"kind", "inherits_from"}}},
        {"entity_relation_list", {{"id", "py:class:gone"}}},
        {"entity_relation_list", {{"id", "py:class:pkg.mod.Base"}, {"direction", "sideways"}}},
    });
    Json in = tool_envelope(answers[1]).at("result");
    EXPECT_EQ(in.at("direction"), "in");
    EXPECT_EQ(in.at("entity").at("id"), "py:class:pkg.mod.Base");
    // Neither filter was sent, so these are the defaults: resolved relations of any kind.
    EXPECT_EQ(in.at("filters"), (Json{{"confidence", "resolved"}, {"kind", nullptr}}));
    EXPECT_EQ(in.at("next_cursor"), nullptr);
    ASSERT_EQ(in.at("relations").size(), 1u);
    Json row = in.at("relations").at(0);
    EXPECT_EQ(row.at("entity").at("id"), "py:class:pkg.mod.Sub");
    EXPECT_EQ(row.at("file"), "pkg/mod.py");
    // Lines count from 1 and columns from 0: byte 33 less the line start at 23 gives column 10.
    EXPECT_EQ(row.at("line"), 5);
    EXPECT_EQ(row.at("column"), 10);
    EXPECT_EQ(row.at("line_text"), "class Sub(Base):");
    EXPECT_EQ(row.at("source_status"), "ok");

    // The entity is given by its bound `quillmark:eid:` id. Cursor "+1" is accepted and points
    // past the single relation, so the page is empty and, with nothing left over, not truncated.
    Json past = tool_envelope(answers[2]).at("result");
    EXPECT_EQ(past.at("relations"), Json::array());
    EXPECT_EQ(past.at("truncated"), false);

    Json out = tool_envelope(answers[3]).at("result");
    ASSERT_EQ(out.at("relations").size(), 1u);
    EXPECT_EQ(out.at("relations").at(0).at("direction"), "out");
    // This is the same edge seen from `Sub`; `entity` holds the other end, so it is now the base
    // class.
    EXPECT_EQ(out.at("relations").at(0).at("entity").at("id"), "py:class:pkg.mod.Base");
    EXPECT_EQ(out.at("filters").at("kind"), "inherits_from");

    EXPECT_EQ(tool_envelope(answers[4]).at("error"),
              (Json{{"code", "entity-not-found"}, {"message", "entity py:class:gone was not found"}, {"retryable", false}}));
    // An unknown direction is an argument error at the JSON-RPC level, unlike the unknown id
    // above, which is answered inside the envelope.
    EXPECT_EQ(answers[5].at("error"), (Json{{"code", -32602}, {"message", R"(direction must be "in", "out", or "both")"}}));
}

} // namespace
} // namespace quillmark::testing
