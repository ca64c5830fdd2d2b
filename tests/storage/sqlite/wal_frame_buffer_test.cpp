// The log's write gathering, write by write: when the buffered bytes reach the file, that they
// reach it unchanged and in order, and that a failed write is the result of the write that
// completed the commit.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "storage/sqlite/wal_frame_buffer.h"

namespace quillmark::storage {
namespace {

using Bytes = std::vector<unsigned char>;

// An in-memory log file behind the WalFile interface. It keeps the resulting bytes and the length
// of each write call, so a test can check both what arrived and in how many pieces.
class FakeWal final : public WalFile {
public:
    int write(const void* data, std::size_t length, std::int64_t offset) override {
        // Recorded before the failure check, so a refused write still counts as one that reached
        // the file, although content stays as it was.
        writes.push_back(length);
        if (fail_with != 0) return fail_with;
        put(content, data, length, offset);
        return SQLITE_OK;
    }
    int read(void* out, std::size_t length, std::int64_t offset) override {
        // A range that runs past the end copies nothing, not even the part that exists.
        if (static_cast<std::size_t>(offset) + length > content.size()) return SQLITE_IOERR_SHORT_READ;
        std::memcpy(out, content.data() + offset, length);
        return SQLITE_OK;
    }
    // Also builds the expected image in the tests, as if each write had gone straight to the file.
    // A gap before the offset is filled with zeros, and the vector never shrinks, so a header
    // rewritten at offset 0 leaves the old frames behind it.
    static void put(Bytes& into, const void* data, std::size_t length, std::int64_t offset) {
        const auto at = static_cast<std::size_t>(offset);
        if (into.size() < at + length) into.resize(at + length);
        std::memcpy(into.data() + at, data, length);
    }

    Bytes content;
    std::vector<std::size_t> writes; // the length of each write that reached the file
    // Zero equals SQLITE_OK and lets writes through; any other value is returned from each write
    // until it is changed.
    int fail_with = 0;
};

void put_be32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    // Most significant byte first: 512 becomes 00 00 02 00. The caller must have made room for
    // four bytes at this position.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

Bytes log_header(std::uint32_t page_size) {
    Bytes header(32, 0);
    put_be32(header, 0, 0x377f0682);
    put_be32(header, 4, 3007000);
    put_be32(header, 8, page_size);
    return header;
}

Bytes frame_header(std::uint32_t page, std::uint32_t size_after_commit) {
    // The filler is nonzero, so header bytes that never arrive differ from the zeros put leaves in
    // a gap.
    Bytes header(24, 0x5a);
    put_be32(header, 0, page);
    // Nonzero marks the frame that ends a commit; zero means more frames follow.
    put_be32(header, 4, size_after_commit);
    return header;
}

Bytes page_bytes(std::uint32_t page_size, unsigned char fill) { return Bytes(page_size, fill); }

Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr std::uint32_t kPage = 512;
constexpr std::int64_t kFrame = 24 + kPage;
// Frames follow the 32-byte log header: with 512-byte pages they start at 32, 568 and 1104.
constexpr std::int64_t frame_at(int k) { return 32 + k * kFrame; }

struct LogWrite {
    std::int64_t offset;
    Bytes bytes;
    // A running total for the case, not the number of writes this step causes.
    std::size_t writes_after; // writes that have reached the file once this one returns
};

struct Case {
    const char* name;
    Bytes on_disk; // what the log held before
    std::vector<LogWrite> writes;
};

// The counts turn on whether a write continues the buffered bytes. In the rewrite case, the header
// and two frames end at 1104, so the page at 56 forces them out (1) and waits itself; the frame
// header at 1104 does not continue from 568, so that page goes out (2); the last page completes
// the commit (3). In the commit header case, the final header forces out the one held before it
// and then goes out itself, as no page follows it, taking the count from 1 to 3.
const std::vector<Case> kCases = {
    {"a frame header alone, then its page",
     {},
     {{0, log_header(kPage), 0},
      {frame_at(0), frame_header(1, 0), 0},
      {frame_at(0) + 24, page_bytes(kPage, 1), 0},
      {frame_at(1), frame_header(2, 2), 0},
      {frame_at(1) + 24, page_bytes(kPage, 2), 1}}},
    {"header and page in one write",
     {},
     {{0, log_header(kPage), 0},
      {frame_at(0), joined(frame_header(1, 0), page_bytes(kPage, 1)), 0},
      {frame_at(1), joined(frame_header(2, 3), page_bytes(kPage, 2)), 1}}},
    {"a page rewritten in place goes after what was buffered",
     {},
     {{0, log_header(kPage), 0},
      {frame_at(0), joined(frame_header(1, 0), page_bytes(kPage, 1)), 0},
      {frame_at(1), joined(frame_header(2, 0), page_bytes(kPage, 2)), 0},
      {frame_at(0) + 24, page_bytes(kPage, 9), 1},
      {frame_at(2), frame_header(3, 3), 2},
      {frame_at(2) + 24, page_bytes(kPage, 3), 3}}},
    {"a commit header rewritten in place is written at once",
     {},
     {{0, log_header(kPage), 0},
      {frame_at(0), joined(frame_header(1, 0), page_bytes(kPage, 1)), 0},
      {frame_at(1), joined(frame_header(2, 2), page_bytes(kPage, 2)), 1},
      {frame_at(0), frame_header(1, 0), 1},
      {frame_at(1), frame_header(2, 2), 3}}},
    {"the page size of a log begun earlier is read from the file",
     log_header(kPage),
     {{frame_at(0), frame_header(1, 0), 0},
      {frame_at(0) + 24, page_bytes(kPage, 1), 0},
      {frame_at(1), frame_header(2, 2), 0},
      {frame_at(1) + 24, page_bytes(kPage, 2), 1}}},
    {"without a page size every write goes straight through",
     {},
     {{frame_at(0), frame_header(1, 0), 1}, {frame_at(0) + 24, page_bytes(kPage, 1), 2}}},
    {"a new log's header writes out the old log's frames first",
     {},
     {{0, log_header(kPage), 0},
      {frame_at(0), joined(frame_header(1, 0), page_bytes(kPage, 1)), 0},
      {0, log_header(kPage), 1},
      {frame_at(0), joined(frame_header(4, 1), page_bytes(kPage, 4)), 2}}},
};

TEST(WalFrameBuffer, WritesReachTheFileWhenACommitNeedsThemAndUnchanged) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file and buffer, since the counts start from zero and a page size
        // learned in one case must not carry into the next.
        FakeWal file;
        file.content = c.on_disk;
        Bytes expected = c.on_disk;
        WalFrameBuffer buffer;
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            const LogWrite& w = c.writes[i];
            ASSERT_EQ(buffer.write(file, w.bytes.data(), w.bytes.size(), w.offset), SQLITE_OK);
            FakeWal::put(expected, w.bytes.data(), w.bytes.size(), w.offset);
            EXPECT_EQ(file.writes.size(), w.writes_after) << "after write " << i;
        }
        EXPECT_TRUE(buffer.empty());
        // Compared only at the end, because until then the file may lack bytes that are still
        // buffered.
        EXPECT_EQ(file.content, expected);
    }
}

TEST(WalFrameBuffer, AFullBufferIsWrittenInChunksTheFileTakes) {
    constexpr std::uint32_t page = 4096;
    FakeWal file;
    WalFrameBuffer buffer;
    Bytes expected;
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this lambda, not
    // the test.
    auto write = [&](std::int64_t offset, const Bytes& bytes) {
        ASSERT_EQ(buffer.write(file, bytes.data(), bytes.size(), offset), SQLITE_OK);
        FakeWal::put(expected, bytes.data(), bytes.size(), offset);
    };
    write(0, log_header(page));
    constexpr int kFrames = 100;
    for (int k = 0; k < kFrames; ++k) {
        const std::int64_t at = 32 + k * std::int64_t{24 + page};
        // Only the hundredth frame carries a commit size, so any earlier write to the file comes
        // from the buffer filling up, not from a commit.
        write(at, frame_header(k + 1, k + 1 == kFrames ? kFrames : 0));
        // The fill runs from 0 to 99, different for each page, so swapped or misplaced pages show
        // in the comparison.
        write(at + 24, page_bytes(page, static_cast<unsigned char>(k)));
    }
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(file.content, expected);
    EXPECT_LE(file.writes.size(), 5u); // 100 frames of 4,120 bytes in writes of under 128 KiB
    EXPECT_TRUE(std::all_of(file.writes.begin(), file.writes.end(),
                            [](std::size_t n) { return n <= WalFrameBuffer::kCapacity; }));
}

TEST(WalFrameBuffer, AFailedWriteIsTheResultOfTheWriteThatCompletedTheCommit) {
    FakeWal file;
    WalFrameBuffer buffer;
    const Bytes header = log_header(kPage);
    const Bytes frame = frame_header(1, 1);
    const Bytes page = page_bytes(kPage, 1);
    ASSERT_EQ(buffer.write(file, header.data(), header.size(), 0), SQLITE_OK);
    ASSERT_EQ(buffer.write(file, frame.data(), frame.size(), frame_at(0)), SQLITE_OK);
    // Set only now: the log header and frame header were merely buffered, and the page is what
    // completes the commit and makes the buffer write.
    file.fail_with = SQLITE_IOERR_WRITE;
    EXPECT_EQ(buffer.write(file, page.data(), page.size(), frame_at(0) + 24), SQLITE_IOERR_WRITE);
    // The bytes are dropped even though the write failed, so a later write cannot carry frames of
    // a commit already reported as failed.
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(file.content.empty());
}

} // namespace
} // namespace quillmark::storage
