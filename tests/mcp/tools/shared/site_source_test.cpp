// The per-site source check: statuses in their order, lines and byte columns, jailed reads
// (symbolic links out, FIFOs, directories, oversized files), the content hash and the caches.
#include "mcp/tools/shared/site_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/ids/hash.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using storage::EntityRecord;

struct SourceRoot {
    quillmark::testing::TempDir dir;
    // The root is a subdirectory, so that tests can put files beside it which are in the temporary
    // directory but outside the project.
    std::filesystem::path root = dir / "p";
    SourceRoot() { std::filesystem::create_directories(root / "src"); }

    OwnerMetadata owner(const std::string& path, std::optional<std::string> hash = std::nullopt) const {
        EntityRecord entity;
        entity.id = "py:function:f";
        entity.plugin_id = "py";
        entity.kind = "function";
        entity.properties = "{}";
        entity.source_file_path = path;
        entity.source_line_start = 1;
        entity.source_line_end = 2;
        entity.content_hash = std::move(hash);
        return owner_of(entity);
    }
};

// Starts from an empty object, so the text shows exactly the keys that add_to writes.
std::string shown(const SourceHashStatus& s) {
    Json row = Json::object();
    s.add_to(row);
    return row.dump();
}

TEST(SourceHashStatus, LinesAndByteColumnsOfAnOkSite) {
    SourceRoot fx;
    // By bytes: "first", CR and LF take 0 to 6, the second line starts at 7 with é at 8 and 9, its
    // line feed is at 16, and "last" fills 17 to 20, for a length of 21. The carriage return
    // counts towards offsets and columns but is left out of the line text.
    quillmark::testing::write_file(fx.root / "src/a.py", "first\r\nsé x = 1\nlast");
    SourceFileCache files(fx.root);
    const OwnerMetadata owner = fx.owner("src/a.py");
    struct Case {
        std::int64_t offset;
        std::int64_t line;
        std::int64_t column;
        const char* text;
    } cases[] = {
        {0, 1, 0, "first"},
        {6, 1, 6, "first"},        // the line feed itself
        {7, 2, 0, "s\xc3\xa9 x = 1"},
        {9, 2, 2, "s\xc3\xa9 x = 1"}, // inside the two bytes of é: columns count bytes
        {17, 3, 0, "last"},
        {21, 3, 4, "last"},        // offset = length is a valid site
    };
    for (const auto& c : cases) {
        const SourceHashStatus s = source_hash_status(files, owner, c.offset);
        EXPECT_EQ(s.status, "ok") << c.offset;
        EXPECT_EQ(s.line, c.line) << c.offset;
        EXPECT_EQ(s.column, c.column) << c.offset;
        EXPECT_EQ(s.line_text, c.text) << c.offset;
    }
    // The length is 21, so 22 is the first offset beyond the file. Line and column turn null
    // together, while line_text stays an empty string.
    EXPECT_EQ(shown(source_hash_status(files, owner, 22)),
              R"({"briefing_blocked":false,"column":null,"drift":null,"line":null,"line_text":"","source_status":"unavailable"})");
    // A negative or absent offset gets the same status as one past the end.
    EXPECT_EQ(source_hash_status(files, owner, -1).status, "unavailable");
    EXPECT_EQ(source_hash_status(files, owner, std::nullopt).status, "unavailable");
}

TEST(SourceHashStatus, StatusesInTheirOrder) {
    SourceRoot fx;
    quillmark::testing::write_file(fx.root / "src/a.py", "def f():\n    pass\n");
    // The lone \xff is not valid UTF-8, and that is enough for the file to count as binary.
    quillmark::testing::write_file(fx.root / "src/bin.py", std::string("x\xff\n", 3));
    // Has the same text as src/a.py, so a "missing" result below comes from where the file lies
    // and not from what it holds.
    quillmark::testing::write_file(fx.dir / "outside.py", "def f():\n    pass\n");
    std::filesystem::create_symlink(fx.dir / "outside.py", fx.root / "src/link.py");
    std::filesystem::create_directories(fx.root / "src/dir.py");
    ASSERT_EQ(::mkfifo((fx.root / "src/fifo.py").c_str(), 0600), 0);
    const std::string good = base::blake3_hex("def f():\n    pass");
    SourceFileCache files(fx.root);
    OwnerMetadata blocked = fx.owner("src/a.py");
    // Its file exists and is readable, so this row shows that the block is decided before the
    // file's state can matter.
    blocked.briefing_blocked = true;
    // Has no source path, which gives "unavailable"; a path that cannot be read gives "missing".
    OwnerMetadata gone;
    const std::pair<OwnerMetadata, std::string> cases[] = {
        {blocked, "briefing_blocked"},
        {gone, "unavailable"},
        {fx.owner("src/none.py"), "missing"},
        {fx.owner("src/link.py"), "missing"}, // a symbolic link out of the root
        {fx.owner("src/dir.py"), "missing"},
        {fx.owner("src/fifo.py"), "missing"}, // refused without being opened, so nothing blocks
        {fx.owner((fx.dir / "outside.py").string()), "missing"},
        {fx.owner("../outside.py"), "missing"},
        {fx.owner("src/bin.py"), "binary"},
        {fx.owner("src/a.py", "stale"), "drifted"},
        {fx.owner("src/a.py", good), "ok"},
        {fx.owner((fx.root / "src/a.py").string(), good), "ok"},
    };
    for (const auto& [owner, status] : cases) {
        // Offset 4 is a valid site in src/a.py but lies past the three bytes of bin.py. That row
        // still says "binary", so the content check comes before the offset check.
        const SourceHashStatus s = source_hash_status(files, owner, 4);
        EXPECT_EQ(s.status, status) << (owner.source_file_path ? *owner.source_file_path : "(none)");
        EXPECT_EQ(s.briefing_blocked, status == "briefing_blocked");
    }
    // On drift both hashes are reported, but no line or column, although offset 4 is inside the
    // file: the stored offset may no longer point at the same code.
    const SourceHashStatus drifted = source_hash_status(files, fx.owner("src/a.py", "stale"), 4);
    EXPECT_EQ(shown(drifted), R"({"briefing_blocked":false,"column":null,"drift":{"current_content_hash":")" + good +
                                  R"(","stored_content_hash":"stale"},"line":null,"line_text":"","source_status":"drifted"})");
}

TEST(SourceHashStatus, OversizedFilesAndLongLines) {
    SourceRoot fx;
    {
        // Sparse: 33 MiB without writing them.
        quillmark::testing::write_file(fx.root / "src/big.py", "x");
        std::filesystem::resize_file(fx.root / "src/big.py", 33u * 1024 * 1024);
    }
    std::string line(5000, 'a');
    // The two bytes of é land at indexes 4095 and 4096, so a cut after 4,096 bytes would keep just
    // the first of them. The whole character is dropped instead, which leaves 4,095 letters.
    line.replace(4095, 2, "\xc3\xa9"); // é across the 4,096-byte cut
    quillmark::testing::write_file(fx.root / "src/long.py", line + "\n");
    SourceFileCache files(fx.root);
    EXPECT_EQ(source_hash_status(files, fx.owner("src/big.py"), 0).status, "missing");
    // Offset 10 is well within the kept part; the cut shortens the text that is shown and does not
    // change the status.
    const SourceHashStatus s = source_hash_status(files, fx.owner("src/long.py"), 10);
    EXPECT_EQ(s.status, "ok");
    EXPECT_EQ(s.line_text, std::string(4095, 'a'));
}

TEST(SourceFileCache, ReadsEachFileOnceAndLetsTheOldestGoPastItsCap) {
    SourceRoot fx;
    quillmark::testing::write_file(fx.root / "src/a.py", std::string(60, 'a'));
    quillmark::testing::write_file(fx.root / "src/b.py", std::string(60, 'b'));
    // With a cap of 100 bytes one 60-byte file fits, but two would need 120, so loading the second
    // pushes out the first.
    SourceFileCache files(fx.root, 100);
    ASSERT_NE(files.bytes("src/a.py"), nullptr);
    // Rewriting the file on disk makes it visible whether a later answer comes from memory or from
    // a new read.
    quillmark::testing::write_file(fx.root / "src/a.py", "changed");
    EXPECT_EQ(*files.bytes("src/a.py"), std::string(60, 'a')); // held: not read again
    EXPECT_EQ(*files.bytes("src/b.py"), std::string(60, 'b')); // a is let go to make room
    EXPECT_EQ(*files.bytes("src/a.py"), "changed");            // and read again when asked for
    EXPECT_EQ(files.bytes("src/none.py"), nullptr);
    // The file now exists and would be readable, so a null answer can come from the remembered
    // failure alone.
    quillmark::testing::write_file(fx.root / "src/none.py", "late");
    EXPECT_EQ(files.bytes("src/none.py"), nullptr); // a failed read is remembered too
}

TEST(CurrentContentHash, WholeFileOrTheEntityLines) {
    EntityRecord function;
    function.plugin_id = "py";
    function.kind = "function";
    function.source_line_start = 2;
    function.source_line_end = 9;
    const std::string text = "a\r\nb\r\nc\n";
    EXPECT_EQ(current_content_hash(function, text), base::blake3_hex("b\nc"));
    EntityRecord file;
    file.plugin_id = "core";
    file.kind = "file";
    // A core file entity is hashed over its raw bytes, carriage returns and final line feed
    // included, and needs no line range.
    EXPECT_EQ(current_content_hash(file, text), base::blake3_hex(text));
    function.source_line_start = 4;
    // The text has three lines, so a start at 4 yields no hash, whereas an end past the last line
    // is tolerated.
    EXPECT_EQ(current_content_hash(function, text), std::nullopt);
    function.source_line_start = 0;
    // Lines count from 1, so 0 is no valid start.
    EXPECT_EQ(current_content_hash(function, text), std::nullopt);
    function.source_line_start = 1;
    EXPECT_EQ(current_content_hash(function, std::string("\xff", 1)), std::nullopt);
}

// Hashing goes through two overloads, one taking a SourceFile and one taking plain text. Each row
// is put to both, since a difference between them would make unchanged code look drifted.
TEST(CurrentContentHash, AFileReadOnceGivesTheSameHashFromItsLineTable) {
    EntityRecord function;
    function.plugin_id = "py";
    function.kind = "function";
    struct Case {
        const char* text;
        std::int64_t start;
        std::int64_t end;
        std::optional<std::string> joined; // what is hashed; nothing for no hash
    } cases[] = {
        {"a\r\nb\r\nc\n", 2, 9, "b\nc"},
        {"a\nb\nc", 1, 3, "a\nb\nc"},      // no final line feed
        {"a\nb\nc", 3, 3, "c"},
        {"a\n\n\nd\n", 2, 3, "\n"},       // empty lines
        {"a\r\r\nb", 1, 1, "a\r"},        // only one carriage return is dropped
        {"a\n", 2, 2, std::nullopt},        // no empty line after the final line feed
        {"", 1, 1, std::nullopt},
        {"\n", 1, 1, ""},
        {"a\nb\n", 0, 1, std::nullopt},
        {"a\nb\n", 2, 1, std::nullopt},
        {"x\xff\ny\n", 2, 2, std::nullopt}, // not UTF-8
    };
    for (const auto& c : cases) {
        function.source_line_start = c.start;
        function.source_line_end = c.end;
        const SourceFile file{std::string(c.text)};
        // Keeps "hash of an empty text" and "no hash" apart: testing for an empty string instead
        // of an unset optional would mix up the "\n" and "" rows.
        const auto expected = c.joined ? std::optional<std::string>(base::blake3_hex(*c.joined)) : std::nullopt;
        EXPECT_EQ(current_content_hash(function, file), expected) << c.text << " " << c.start;
        EXPECT_EQ(current_content_hash(function, std::string_view(c.text)), expected) << c.text << " " << c.start;
    }
    function.source_line_end = std::nullopt;
    EXPECT_EQ(current_content_hash(function, SourceFile{std::string("a\n")}), std::nullopt);
}

} // namespace
} // namespace quillmark::mcp
