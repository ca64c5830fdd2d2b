// Portable sheet files: names, the exact bytes written, every refusal of the reader, and import.
#include <gtest/gtest.h>

#include "storage/guidance/guidance_portable.h"
#include "storage/guidance/guidance_store.h"
#include "storage/sqlite/errors.h"
#include "storage/support/guidance_index.h"
#include "storage/support/index_fixture.h"

namespace quillmark::storage::guidance {
namespace {

using Index = storage::testing::GuidanceIndex;

// Sheets leave the index as JSON text and come back through parse_portable_sheet and
// import_portable_sheet. The tests take the steps separately first, covering the file name, the
// written bytes, the accepted shapes and the refusals, and then run a stored sheet through the
// full circle. A portable sheet holds just id, name and properties, so whatever else a row has
// must be kept from the existing row or worked out again on import.
TEST(GuidancePortable, FileNames) {
    // A colon becomes two underscores, while a space, a slash or a non-ASCII byte becomes one
    // each. The accented letter is two bytes, so caf plus that letter gives caf__. Dots, digits
    // and existing underscores pass through.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"core:guidance:auth.rules", "core__guidance__auth.rules.json"},
        {"core:guidance:auth.v2_rules", "core__guidance__auth.v2_rules.json"},
        {"core:guidance:a b/c", "core__guidance__a_b_c.json"},
        {"core:guidance:caf\xc3\xa9", "core__guidance__caf__.json"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(portable_sheet_file_name(id), name);
}

TEST(GuidancePortable, SerialisedLayout) {
    // The properties are given out of order on purpose. Their keys are written sorted at both
    // nesting levels, while the outer id, name and properties keep that fixed order. Non-ASCII
    // text is written as raw UTF-8, the control character stays escaped, empty containers stay on
    // one line and the text ends in a newline. A change to any of this alters the bytes of
    // exported files.
    PortableSheet sheet{"core:guidance:a", "a",
                        base::Json::parse(R"({"z":{"b":1,"a":[]},"content":"line\nnext caf\u00e9 /\u0001","e":{}})")};
    EXPECT_EQ(QM_ASSERT_OK(serialize_portable_sheet(sheet)),
              "{\n"
              "  \"id\": \"core:guidance:a\",\n"
              "  \"name\": \"a\",\n"
              "  \"properties\": {\n"
              "    \"content\": \"line\\nnext caf\xc3\xa9 /\\u0001\",\n"
              "    \"e\": {},\n"
              "    \"z\": {\n"
              "      \"a\": [],\n"
              "      \"b\": 1\n"
              "    }\n"
              "  }\n"
              "}\n");
}

TEST(GuidancePortable, ReadingForms) {
    const auto a = R"({"id":"core:guidance:a","name":"a","properties":{"k":1}})";
    // Fields may come in any order, and the unknown field version is skipped rather than refused.
    const auto reordered = R"({"properties":{"k":1},"version":3,"name":"a","id":"core:guidance:a"})";
    // The array form is read by position: id, name, properties.
    const auto as_array = R"(["core:guidance:a","a",{"k":1}])";
    const PortableSheet expected{"core:guidance:a", "a", {{"k", 1}}};
    for (const auto* text : {a, reordered, as_array}) EXPECT_EQ(QM_ASSERT_OK(parse_portable_sheet("f", text)), expected);
    // Properties need not be an object to parse, and a name with outer spaces is kept as it is;
    // only a wholly blank one is refused below.
    auto with_array = QM_ASSERT_OK(parse_portable_sheet("f", R"({"id":"core:guidance:a","name":" a ","properties":[1]})"));
    EXPECT_EQ(with_array.properties, base::Json::parse("[1]"));
    EXPECT_EQ(with_array.name, " a ");
}

TEST(GuidancePortable, Refusals) {
    // Errors in the JSON or its shape carry a line and column, and the rules on content, checked
    // once the text has parsed, do not. The column is where reading stopped: in the first case the
    // closing brace is character 35, the point at which properties is known to be absent. The case
    // with both id and name blank reports the id, so that check comes first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"core:guidance:a","name":"a"})",
         "parse guidance sheet f.json: missing field `properties` at line 1 column 35"},
        {"{\"id\":\"core:guidance:a\",\n\"id\":\"x\",\"name\":\"a\",\"properties\":{}}",
         "parse guidance sheet f.json: duplicate field `id` at line 2 column 4"},
        {R"({"id":5,"name":"a","properties":{}})",
         "parse guidance sheet f.json: invalid type: integer `5`, expected a string at line 1 column 7"},
        {R"({"id":"core:guidance:a","name":{},"properties":{}})",
         "parse guidance sheet f.json: invalid type: map, expected a string at line 1 column 32"},
        {R"(["core:guidance:a","a"])",
         "parse guidance sheet f.json: invalid length 2, expected struct PortableSheet with 3 elements at line 1 "
         "column 23"},
        {R"(["core:guidance:a","a",{},4])", "parse guidance sheet f.json: trailing characters at line 1 column 27"},
        {"7", "parse guidance sheet f.json: invalid type: integer `7`, expected struct PortableSheet at line 1 column 1"},
        {R"({"id":"core:guidance:a","name":"a","properties":{}} x)",
         "parse guidance sheet f.json: syntax error while parsing value - invalid literal; last read: '\"properties\":{}} x'; "
         "expected end of input at line 1 column 53"},
        {R"({"id":" ","name":" ","properties":{}})", "guidance sheet f.json: missing or empty `id`"},
        {R"({"id":"core:guidance:a","name":"  ","properties":{}})", "guidance sheet f.json: missing or empty `name`"},
        {R"({"id":"core:file:x","name":"x","properties":{}})",
         "guidance sheet f.json: invalid query: guidance sheet id 'core:file:x' is not a guidance id (must start with "
         "`core:guidance:`); refusing to write — this would corrupt the entity it names"},
    };
    // Each refusal must be an InvalidQuery storage error, whichever stage raised it, with the
    // given file name inside its text.
    for (const auto& [text, message] : cases) {
        auto parsed = parse_portable_sheet("f.json", text);
        ASSERT_FALSE(parsed.ok()) << text;
        const auto* error = find_storage_error(parsed.error());
        ASSERT_TRUE(error && error->is<StorageError::InvalidQuery>()) << text;
        EXPECT_EQ(error->get<StorageError::InvalidQuery>()->text, message) << text;
    }
}

TEST(GuidancePortable, ExportThenImportRestoresTheSheet) {
    Index index;
    base::Json properties = {{"content", "x"}, {"authored_at", "2026-01-01T00:00:00.000Z"}, {"scope_level", "class"}};
    // The short name is deliberately wrong. It is not part of the exported text, so the import has
    // to derive it again from the name.
    QM_ASSERT_OK(create_guidance_sheet(index.conn, {"core:guidance:a", "rules.auth", "wrong", properties}));
    auto before = *QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:a"));
    const auto text = QM_ASSERT_OK(serialize_portable_sheet(to_portable_sheet(before)));

    auto read = QM_ASSERT_OK(parse_portable_sheet("f", text));
    // One changed property shows that the import overwrites the existing row instead of leaving it
    // alone.
    read.properties["content"] = "y";
    QM_ASSERT_OK(import_portable_sheet(index.conn, read));
    auto after = *QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:a"));
    // Importing over an existing id is an update: the creation time survives although the file
    // does not carry it.
    EXPECT_EQ(after.created_at, before.created_at);
    EXPECT_EQ(after.name, "rules.auth");
    // The part after the last dot of rules.auth, replacing the wrong value stored above.
    EXPECT_EQ(after.short_name, "auth");
    EXPECT_EQ(after.properties["content"], "y");

    // With the row gone, the same import call has to create the sheet.
    QM_ASSERT_OK(delete_guidance_sheet(index.conn, "core:guidance:a"));
    QM_ASSERT_OK(import_portable_sheet(index.conn, {"core:guidance:a", "trailing.", properties}));
    auto fresh = *QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:a"));
    // Nothing follows the last dot of the name, so the short name is empty and the import still
    // succeeds.
    EXPECT_EQ(fresh.short_name, "");
    // The properties come back untouched, including authored_at, which the import does not replace
    // with a time of its own.
    EXPECT_EQ(fresh.properties, properties);
}

} // namespace
} // namespace quillmark::storage::guidance
