/*
 * These tests turn a stored byte offset into a source line, column and line text, with a status
 * saying why when no place can be shown. Most of them write files under a temporary project root,
 * build an AnchorFile with file_of and pass it to at, which uses a new AnchorReader for each call.
 * The caching test instead holds on to one reader while the files change beneath it. The last test
 * needs no files: it checks which part of a text current_content_hash covers for different kinds
 * of entity.
 */
#include "mcp/tools/graph/relation_anchor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/hash.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
namespace fs = std::filesystem;

struct Anchors : ::testing::Test {
    // The project root is a subdirectory of one temporary directory, while outside is a separate
    // one, so its files can never fall under root.
    quillmark::testing::TempDir dir;
    fs::path root = dir / "p";
    quillmark::testing::TempDir outside;

    void SetUp() override { fs::create_directories(root); }

    // A core file entity for `path`, its stored hash that of `stored` (none: no hash).
    static AnchorFile file_of(const std::string& path, const std::optional<std::string>& stored = std::nullopt,
                              bool blocked = false) {
        storage::EntityRecord record;
        record.id = "core:file:" + path;
        record.plugin_id = "core";
        record.kind = "file";
        record.source_file_path = path;
        if (stored) record.content_hash = base::blake3_hex(*stored);
        return AnchorFile{record, path, blocked};
    }
    // A new reader per call means nothing remembered from an earlier call can affect the result.
    SourceAnchor at(const std::optional<AnchorFile>& file, std::optional<std::int64_t> offset) {
        AnchorReader reader(root);
        return reader.anchor(file, offset);
    }
};

TEST_F(Anchors, LineColumnAndTextOfAnOffset) {
    std::string text;
    for (int i = 1; i <= 10; ++i) text += "line " + std::to_string(i) + "\n";
    text += "eleven\r\nd\xC3\xA9j\xC3\xA0\n";
    quillmark::testing::write_file(root / "a.py", text);
    const std::size_t eleventh = text.find("eleven");
    const std::size_t accent = text.find("\xC3\xA9");
    struct Case {
        std::int64_t offset;
        Json line;
        Json column;
        std::string line_text;
    } cases[] = {
        {0, 1, 0, "line 1"},
        {3, 1, 3, "line 1"},
        {static_cast<std::int64_t>(eleventh), 11, 0, "eleven"},
        {static_cast<std::int64_t>(eleventh + 7), 11, 7, "eleven"}, // on the line feed after the carriage return
        {static_cast<std::int64_t>(accent + 1), 12, 2, "d\xC3\xA9j\xC3\xA0"}, // inside the two-byte character
        {static_cast<std::int64_t>(text.size()), 13, 0, ""},                 // the end of the file is still a place
    };
    for (const auto& c : cases) {
        SourceAnchor anchor = at(file_of("a.py", text), c.offset);
        EXPECT_EQ(anchor.source_status, "ok") << c.offset;
        EXPECT_EQ(anchor.line, c.line) << c.offset;
        EXPECT_EQ(anchor.column, c.column) << c.offset;
        EXPECT_EQ(anchor.line_text, c.line_text) << c.offset;
        EXPECT_EQ(anchor.drift, nullptr);
        EXPECT_FALSE(anchor.briefing_blocked);
    }
    // The file size itself is accepted above, so the first offset refused is one byte further;
    // negative offsets are refused too.
    for (std::int64_t beyond : {static_cast<std::int64_t>(text.size()) + 1, std::int64_t{-1}}) {
        SourceAnchor anchor = at(file_of("a.py", text), beyond);
        EXPECT_EQ(anchor.source_status, "unavailable") << beyond;
        EXPECT_EQ(anchor.line, nullptr);
        EXPECT_EQ(anchor.column, nullptr);
        EXPECT_EQ(anchor.line_text, "");
    }
}

TEST_F(Anchors, StatusesBeforeTheLineIsRead) {
    quillmark::testing::write_file(root / "ok.py", "x = 1\n");
    // The byte FF cannot occur in UTF-8, so this file exists and is readable but is not text.
    quillmark::testing::write_file(root / "bin.py", std::string("a\xFF\n"));
    quillmark::testing::write_file(outside.path() / "secret.py", "x = 1\n");
    // The link sits inside the root and leads to a readable regular file, so only the target's
    // location can make it missing.
    fs::create_symlink(outside.path() / "secret.py", root / "link.py");
    fs::create_directories(root / "dir.py");
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((root / "fifo.py").c_str(), 0600), 0);
    {
        // Seeking to the limit and writing one byte sets the size without writing the bytes before
        // it. The inner scope closes the stream, so the byte is on disk before the file is read.
        std::ofstream sparse(root / "big.py", std::ios::binary);
        sparse.seekp(static_cast<std::streamoff>(kMaxAnchorFileBytes));
        sparse.put('x'); // one byte over the bound
    }
    // Two ways to lack a path: no entity record at all, and a record whose path is unset.
    AnchorFile no_entity{std::nullopt, std::nullopt, false};
    AnchorFile no_path = file_of("ok.py", "x = 1\n");
    no_path.source_file_path.reset();
    struct Case {
        std::string name;
        std::optional<AnchorFile> file;
        std::optional<std::int64_t> offset;
        std::string status;
    } cases[] = {
        {"no file", std::nullopt, 0, "unavailable"},
        {"file entity gone", no_entity, 0, "unavailable"},
        {"no path", no_path, 0, "unavailable"},
        {"no offset", file_of("ok.py", "x = 1\n"), std::nullopt, "unavailable"},
        {"blocked file", file_of("ok.py", "x = 1\n", true), 0, "briefing_blocked"},
        {"deleted", file_of("gone.py"), 0, "missing"},
        {"directory", file_of("dir.py"), 0, "missing"},
        {"fifo", file_of("fifo.py"), 0, "missing"},
        {"symlink out", file_of("link.py"), 0, "missing"},
        {"absolute path outside", file_of((outside.path() / "secret.py").string()), 0, "missing"},
        {"over 32 MiB", file_of("big.py"), 0, "missing"},
        {"not UTF-8", file_of("bin.py"), 0, "binary"},
        {"same hash", file_of("ok.py", "x = 1\n"), 2, "ok"},
        {"no stored hash", file_of("ok.py"), 2, "ok"},
    };
    for (const auto& c : cases) {
        SourceAnchor anchor = at(c.file, c.offset);
        EXPECT_EQ(anchor.source_status, c.status) << c.name;
        EXPECT_EQ(anchor.briefing_blocked, c.status == "briefing_blocked") << c.name;
        // A line number goes with an ok status only; each other status in the table leaves it
        // null.
        if (c.status != "ok") {
            EXPECT_EQ(anchor.line, nullptr) << c.name;
        }
    }
}

TEST_F(Anchors, AnEditedFileHasDriftedAndShowsBothHashes) {
    quillmark::testing::write_file(root / "a.py", "new text\n");
    // Offset 0 exists in the new text too, but it was stored for the old one, so no line is shown
    // once the hashes differ.
    SourceAnchor anchor = at(file_of("a.py", "old text\n"), 0);
    EXPECT_EQ(anchor.source_status, "drifted");
    EXPECT_EQ(anchor.drift, (Json{{"current_content_hash", base::blake3_hex("new text\n")},
                                  {"stored_content_hash", base::blake3_hex("old text\n")}}));
    EXPECT_EQ(anchor.line, nullptr);
    EXPECT_EQ(anchor.line_text, "");
}

TEST_F(Anchors, LongLinesAreCutAtACharacterBoundary) {
    // The two-byte character fills bytes 4095 and 4096, so a cut after 4096 bytes would split it.
    // The whole character is dropped and 4095 bytes remain.
    std::string line = std::string(4095, 'a') + "\xC3\xA9" + "tail";
    quillmark::testing::write_file(root / "a.py", line + "\n");
    SourceAnchor anchor = at(file_of("a.py"), 0);
    EXPECT_EQ(anchor.line_text, std::string(4095, 'a'));
    // With single-byte letters there is nothing to split, so the cut falls exactly on the limit.
    quillmark::testing::write_file(root / "b.py", std::string(5000, 'b'));
    EXPECT_EQ(at(file_of("b.py"), 10).line_text.size(), kMaxAnchorLineTextBytes);
}

TEST_F(Anchors, EachFileIsReadOncePerReader) {
    quillmark::testing::write_file(root / "a.py", "first\n");
    AnchorReader reader(root);
    EXPECT_EQ(reader.anchor(file_of("a.py"), 0).line_text, "first");
    fs::remove(root / "a.py");
    // The file is already gone, so this answer can only come from what the reader kept. The offset
    // differs from the first call, so what is kept serves other offsets too.
    EXPECT_EQ(reader.anchor(file_of("a.py"), 1).source_status, "ok");
    // A failed read is remembered too.
    EXPECT_EQ(reader.anchor(file_of("later.py"), 0).source_status, "missing");
    quillmark::testing::write_file(root / "later.py", "now\n");
    EXPECT_EQ(reader.anchor(file_of("later.py"), 0).source_status, "missing");
    // Only a new reader notices the file that appeared after the failed read.
    EXPECT_EQ(AnchorReader(root).anchor(file_of("later.py"), 0).source_status, "ok");
}

TEST(AnchorContentHash, WholeFileForFileEntitiesElseTheEntityLines) {
    const std::string text = "a\r\nb\nc\n";
    storage::EntityRecord file;
    file.plugin_id = "core";
    file.kind = "file";
    EXPECT_EQ(current_content_hash(file, text), base::blake3_hex(text));
    storage::EntityRecord function;
    function.plugin_id = "python";
    function.kind = "function";
    function.source_line_start = 1;
    function.source_line_end = 9; // past the end: the lines that exist
    EXPECT_EQ(current_content_hash(function, text), base::blake3_hex("a\nb\nc"));
    function.source_line_start = 4;
    EXPECT_EQ(current_content_hash(function, text), std::nullopt);
    function.source_line_start.reset();
    EXPECT_EQ(current_content_hash(function, text), std::nullopt);
    // The copy still has no start line, which gave no hash just above. Having the same file as
    // both parent and source file makes it hash the whole text.
    storage::EntityRecord module_under_file = function;
    module_under_file.parent_id = "core:file:m.py";
    module_under_file.source_file_id = "core:file:m.py";
    EXPECT_EQ(current_content_hash(module_under_file, text), base::blake3_hex(text));
}

} // namespace
} // namespace quillmark::mcp::tools::graph
