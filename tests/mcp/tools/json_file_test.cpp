// Reading a progress document: one JSON value, or nothing at all for anything else.
#include "mcp/tools/json_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

// Writes small files into a temporary directory and reads each back through parse_json_value. A
// file counts only when its whole content is one valid JSON value; broken, doubled or empty
// content, and paths that are not regular files, all give no value.
TEST(JsonFile, ReadsOneDocumentOrNothing) {
    quillmark::testing::TempDir dir;
    struct Case {
        const char* file;
        std::string bytes;
        const char* expected; // compact text, or nullptr for no value
    } cases[] = {
        {"progress.json", " \n{\"phase\":\"walk\",\"files\":3}\n", R"({"files":3,"phase":"walk"})"},
        {"scalar.json", "42", "42"},
        {"truncated.json", R"({"phase":"wa)", nullptr},
        {"two.json", "{} {}", nullptr},
        {"empty.json", "", nullptr},
        {"latin1.json", "{\"phase\":\"caf\xe9\"}", nullptr},
    };
    for (const auto& c : cases) {
        quillmark::testing::write_file(dir / c.file, c.bytes);
        auto value = parse_json_value(dir / c.file);
        if (c.expected == nullptr) {
            EXPECT_FALSE(value) << c.file;
            continue;
        }
        // Ends the test on a missing value, since the next line dereferences it.
        ASSERT_TRUE(value) << c.file;
        EXPECT_EQ(base::dump_compact(*value), c.expected);
    }
    // A file that does not exist is reported the same way as a bad document.
    EXPECT_FALSE(parse_json_value(dir / "missing.json"));
    std::filesystem::create_directory(dir / "a_directory");
    EXPECT_FALSE(parse_json_value(dir / "a_directory"));
    // A FIFO without a writer is refused, not waited on.
    ASSERT_EQ(::mkfifo((dir / "a_fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so a regression here
    // would hang the test instead of failing it.
    EXPECT_FALSE(parse_json_value(dir / "a_fifo"));
}

// Checks both sides of the size limit: a file of exactly kMaxJsonFileBytes is read, one byte more
// is refused.
TEST(JsonFile, ADocumentOverOneMebibyteIsNothing) {
    quillmark::testing::TempDir dir;
    // The two quotes count towards the size, so the string holds two characters fewer than the
    // limit.
    const std::string largest = "\"" + std::string(kMaxJsonFileBytes - 2, 'x') + "\"";
    quillmark::testing::write_file(dir / "largest.json", largest);
    auto value = parse_json_value(dir / "largest.json");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->get_ref<const std::string&>().size(), kMaxJsonFileBytes - 2);
    // A trailing space is legal JSON whitespace, so the size alone can be the reason for refusing
    // this file.
    quillmark::testing::write_file(dir / "too_large.json", largest + " ");
    EXPECT_FALSE(parse_json_value(dir / "too_large.json"));
}

} // namespace
} // namespace quillmark::mcp
