// `guidance export` and `guidance import` through the program: stable files, round trips, and
// an import that stops at the first bad file.
#include <gtest/gtest.h>

#include "support/project_index.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

// Gtest builds a new fixture object per test, so the index starts afresh each time and the queries
// below can read whole tables without a filter.
struct Transfer : ::testing::Test {
    ProjectIndex index;

    ProgramRun run(std::vector<std::string> args) { return index.run("guidance", std::move(args)); }

    // ASSERT_EQ returns from the enclosing function, so it needs this void helper; a failed create
    // ends the helper and marks the test failed, but the calling test still runs on.
    void create(const std::string& name, const std::string& content) {
        ASSERT_EQ(run({"create", "--scope-level", "module", "--name", name, "--content", content}).status, 0);
    }
};

// Each '%' is a slot for the sheet name, once in the id and once in the name, so the two agree.
const char* kValid = R"({"id":"core:guidance:%","name":"%","properties":{"content":"c","scope_level":"class"}})";

std::string valid_sheet(const std::string& name) {
    std::string text = kValid;
    // Every pass searches from the front for the first '%' left, so the loop ends only if the name
    // itself holds none. With "one" the two passes give the id core:guidance:one and the name one.
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%')) text.replace(at, 1, name);
    return text;
}

TEST_F(Transfer, ExportsAreByteIdentical) {
    // The dot, the underscore, the newline and the two-byte UTF-8 letter each test a different
    // part of the file name or the JSON text.
    create("auth.v2_rules", "line\nnext caf\xc3\xa9");
    create("b", "x");
    const auto out = index.dir / "out";
    auto first = run({"export", "--to", out.string()});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Exported 2 guidance sheet(s) to " + out.string() + "\n");
    // In the file name each colon of the id turns into two underscores, while the dot and the
    // single underscore stay as they are.
    const auto file = out / "core__guidance__auth.v2_rules.json";
    const auto bytes = read_file(file);
    EXPECT_NE(bytes.find("\"content\": \"line\\nnext caf\xc3\xa9\""), std::string::npos) << bytes;
    // Pins the two-space indent and the key order, id before name; a change in either would alter
    // every exported file.
    EXPECT_TRUE(bytes.starts_with("{\n  \"id\": \"core:guidance:auth.v2_rules\",\n  \"name\": \"auth.v2_rules\",\n"));
    // No sheet in the index maps to this file, so the second export must neither remove nor
    // rewrite it.
    write_file(out / "core__guidance__deleted.json", "left alone");
    ASSERT_EQ(run({"export", "--to", out.string()}).status, 0);
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(read_file(out / "core__guidance__deleted.json"), "left alone");
    std::size_t files = 0;
    // Two sheets plus the hand-written file make three; anything more would be a leftover of
    // writing.
    for (const auto& entry : std::filesystem::directory_iterator(out)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u); // no temporary file stays behind
}

TEST_F(Transfer, EmptyExportCreatesTheDirectory) {
    // The test creates neither level, so the export has to make the parent too, even with no sheet
    // to write.
    const auto out = index.dir / "a" / "b";
    auto result = run({"export", "--to", out.string()});
    EXPECT_EQ(result.out, "Exported 0 guidance sheet(s) to " + out.string() + "\n");
    EXPECT_TRUE(std::filesystem::is_directory(out));
}

TEST_F(Transfer, DeleteThenImportRestores) {
    create("keep", "the text");
    // Taken as stored text before the delete, so the final comparison also catches a changed key
    // order or spacing.
    const auto properties = index.query_text("SELECT properties FROM entities WHERE id = 'core:guidance:keep'");
    const auto out = index.dir / "out";
    ASSERT_EQ(run({"export", "--to", out.string()}).status, 0);
    ASSERT_EQ(run({"delete", "core:guidance:keep"}).status, 0);
    // Neither this nor b.txt holds JSON, so reading either would fail the import. Status 0 and a
    // count of 1 show that the extension must be .json in lower case.
    write_file(out / "notes.JSON", "not read");
    write_file(out / "b.txt", "not read");
    auto imported = run({"import", out.string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Imported 1 guidance sheet(s) from " + out.string() + "\n");
    EXPECT_EQ(index.query_text("SELECT properties FROM entities WHERE id = 'core:guidance:keep'"), properties);
}

TEST_F(Transfer, ImportReplacesBySheetIdAndKeepsCreatedAt) {
    create("a", "old");
    const auto created = index.query_text("SELECT created_at FROM entities WHERE id = 'core:guidance:a'");
    const auto dir = index.dir / "in";
    std::filesystem::create_directories(dir);
    // Only the id matches the existing sheet: the file name and the sheet name differ, and the
    // extra version field is accepted.
    write_file(dir / "x.json", R"({"version":2,"id":"core:guidance:a","name":"a.renamed","properties":{"content":"new"}})");
    auto imported = run({"import", dir.string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(index.query_text("SELECT created_at FROM entities WHERE id = 'core:guidance:a'"), created);
    // The short name is the part after the dot, so a.renamed gives renamed. The properties are
    // replaced as a whole, not merged: the scope level set by create is gone.
    EXPECT_EQ(index.query_text("SELECT name || ' ' || short_name || ' ' || properties FROM entities"),
              R"(a.renamed renamed {"content":"new"})");
}

TEST_F(Transfer, ABadSecondFileStopsTheImport) {
    const auto dir = index.dir / "in";
    std::filesystem::create_directories(dir);
    write_file(dir / "1.json", valid_sheet("one"));
    write_file(dir / "2.json", "{\n  \"id\": \"core:guidance:two\",\n  oops\n}\n");
    write_file(dir / "3.json", valid_sheet("three"));
    auto imported = run({"import", dir.string()});
    EXPECT_EQ(imported.status, 1);
    // The first sheet was already stored, yet no success line is printed for it.
    EXPECT_EQ(imported.out, "");
    EXPECT_EQ(imported.err, "Error: invalid query: parse guidance sheet " + (dir / "2.json").string() +
                                ": syntax error while parsing object key - invalid literal; last read: '\"core:guidance:two\",<U+000A>  o'; "
                                "expected string literal at line 3 column 3\n");
    // Files are taken in name order and there is no rollback: 1.json stays imported and 3.json is
    // not reached.
    EXPECT_EQ(index.query_text("SELECT group_concat(id) FROM entities"), "core:guidance:one");
}

TEST_F(Transfer, ImportRefusals) {
    struct Case {
        std::string text;
        // What follows the file path in the message; the path differs per case, so it is put in
        // when the case runs.
        std::string error_after_label;
    };
    // Columns count from 1 and point at the character where the problem shows. In the first case
    // column 35 is the closing brace, where the missing field is certain; in the second, column 28
    // is the closing quote of the repeated key.
    const std::vector<Case> cases = {
        {R"({"id":"core:guidance:a","name":"a"})", ": missing field `properties` at line 1 column 35"},
        {R"({"id":"core:guidance:a","id":"core:guidance:a","name":"a","properties":{}})",
         ": duplicate field `id` at line 1 column 28"},
        {R"({"id":"core:guidance:a","name":"   ","properties":{}})", ": missing or empty `name`"},
        {R"({"id":"x:a","name":"a","properties":{}})",
         ": invalid query: guidance sheet id 'x:a' is not a guidance id (must start with `core:guidance:`); refusing "
         "to write — this would corrupt the entity it names"},
    };
    for (const auto& c : cases) {
        // A new directory per case keeps the earlier bad files out of this import, while the index
        // is shared, so the count after the loop covers all the cases.
        TempDir dir;
        write_file(dir / "s.json", c.text);
        auto imported = run({"import", dir.path().string()});
        EXPECT_EQ(imported.status, 1) << c.text;
        // Errors with a position come from parsing and carry the longer label; the blank name and
        // the foreign id are found after parsing and have no position.
        const bool parse_error = c.error_after_label.find("at line") != std::string::npos;
        EXPECT_EQ(imported.err, std::string("Error: invalid query: ") + (parse_error ? "parse guidance sheet " : "guidance sheet ") +
                                    (dir / "s.json").string() + c.error_after_label + "\n");
    }
    EXPECT_EQ(index.query_int("SELECT count(*) FROM entities"), 0);
    auto missing = run({"import", (index.dir / "nowhere").string()});
    EXPECT_EQ(missing.err, "Error: read import directory " + (index.dir / "nowhere").string() +
                               "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

TEST_F(Transfer, ImportInvalidatesBothVersions) {
    index.add_entity("f", "function");
    index.add_entity("g", "class");
    index.add_summary("f");
    index.add_summary("g");
    // The rule matches functions only, so the summary of f is dropped and that of g stays.
    ASSERT_EQ(run({"create", "--scope-level", "module", "--name", "a", "--match", "kind:function", "--content", "x"})
                  .out,
              "Created guidance sheet core:guidance:a\nInvalidated 1 cached summary\n");
    // Puts f back, so that both summaries are cached when the import starts.
    index.add_summary("f");
    const auto dir = index.dir / "in";
    std::filesystem::create_directories(dir);
    // The import changes the rule from function to class. The old rule accounts for f and the new
    // one for g, hence 2; looking at the new version alone would leave a stale summary for f.
    write_file(dir / "a.json", R"({"id":"core:guidance:a","name":"a","properties":{"match_rules":[{"type":"kind","value":"class"}]}})");
    EXPECT_EQ(run({"import", dir.string()}).out,
              "Imported 1 guidance sheet(s) from " + dir.string() + "\nInvalidated 2 cached summaries\n");
    EXPECT_EQ(index.query_int("SELECT count(*) FROM summary_cache"), 0);
}

} // namespace
} // namespace quillmark::testing
