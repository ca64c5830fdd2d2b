// SQLite's heap: what a block holds, reuse of a freed size within a thread's budget, resizing that
// keeps the contents, and SQLite itself running on it.
#include "storage/sqlite_heap/sqlite_heap.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <thread>
#include <vector>

#include "storage/sqlite/sqlite.h"
#include "storage/support/index_fixture.h"

namespace quillmark::storage {
namespace {

namespace heap = sqlite_heap;

TEST(SqliteHeap, ABlockHoldsItsRequestRoundedToItsClass) {
    struct Case {
        std::size_t request;
        std::size_t usable;
    };
    const std::vector<Case> cases = {
        {1, 8},        {8, 8},       {9, 24},       {24, 24},      {1024, 1032}, {1032, 1032},
        {4360, 4360},  {8184, 8184}, {8185, 8192},  {100000, 100000}, {100001, 100008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(heap::rounded(c.request), c.usable);
        void* block = heap::allocate(c.request);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        EXPECT_EQ(heap::size_of(block), c.usable);
        std::memset(block, 0x5a, c.usable);
        heap::release(block);
    }
}

TEST(SqliteHeap, AFreedSizeIsReusedWithinTheThreadsBudget) {
    void* first = heap::allocate(1000);
    const std::size_t before = heap::cached_bytes();
    heap::release(first);
    EXPECT_EQ(heap::cached_bytes(), before + heap::rounded(1000) + 8);
    EXPECT_EQ(heap::allocate(990), first); // the same class
    heap::release(first);

    // Of many blocks of one size only a class's share is kept, and never more than the thread's.
    std::vector<void*> blocks;
    for (int i = 0; i < 4096; ++i) blocks.push_back(heap::allocate(1000));
    for (void* block : blocks) heap::release(block);
    EXPECT_LE(heap::cached_bytes(), before + heap::kClassBudget + 1024);
    blocks.clear();
    for (std::size_t size = 8; size <= heap::kLargestCached; size += 16)
        for (int i = 0; i < 16; ++i) blocks.push_back(heap::allocate(size));
    for (void* block : blocks) heap::release(block);
    EXPECT_LE(heap::cached_bytes(), heap::kThreadBudget);
    EXPECT_GE(heap::cached_bytes(), heap::kThreadBudget - heap::kLargestCached - 8);
}

TEST(SqliteHeap, AResizeKeepsTheContents) {
    const std::vector<std::pair<std::size_t, std::size_t>> resizes = {
        {10, 12}, {10, 500}, {500, 10}, {100, 20000}, {20000, 30000}, {30000, 100}};
    for (auto [from, to] : resizes) {
        SCOPED_TRACE(::testing::Message() << from << " -> " << to);
        auto* block = static_cast<unsigned char*>(heap::allocate(from));
        for (std::size_t i = 0; i < from; ++i) block[i] = static_cast<unsigned char>(i * 7);
        auto* moved = static_cast<unsigned char*>(heap::resize(block, to));
        ASSERT_NE(moved, nullptr);
        EXPECT_GE(heap::size_of(moved), to);
        for (std::size_t i = 0; i < std::min(from, to); ++i) ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7));
        heap::release(moved);
    }
}

// Blocks freed by a thread other than the one that took them, and by a thread that ends after.
TEST(SqliteHeap, BlocksCrossThreadsAndOutliveTheirThread) {
    std::vector<void*> blocks;
    const auto fill = [](void* block, std::size_t size, int seed) {
        auto* bytes = static_cast<unsigned char*>(block);
        for (std::size_t j = 0; j < size; ++j) bytes[j] = static_cast<unsigned char>(seed + j);
    };
    const auto holds = [](void* block, std::size_t size, int seed) {
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (std::size_t j = 0; j < size; ++j)
            if (bytes[j] != static_cast<unsigned char>(seed + j)) return false;
        return true;
    };
    std::thread([&] {
        for (int i = 0; i < 100; ++i) {
            blocks.push_back(heap::allocate(64 + i));
            fill(blocks.back(), 64 + i, i);
        }
        heap::release(heap::allocate(300)); // kept by this thread until it ends
    }).join();
    // The blocks of a thread that has ended are whole, and are released by another.
    for (int i = 0; i < 100; ++i) {
        ASSERT_GE(heap::size_of(blocks[i]), static_cast<std::size_t>(64 + i));
        EXPECT_TRUE(holds(blocks[i], 64 + i, i)) << i;
    }
    for (void* block : blocks) heap::release(block);
    EXPECT_LE(heap::cached_bytes(), heap::kThreadBudget);
    std::thread([&] {
        for (int i = 0; i < 100; ++i) {
            blocks[i] = heap::allocate(64 + i);
            fill(blocks[i], 64 + i, 3 * i);
        }
    }).join();
    // No two live blocks overlap: each still holds what its own thread wrote.
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(holds(blocks[i], 64 + i, 3 * i)) << i;
    for (void* block : blocks) heap::release(block);
}

TEST(SqliteHeap, SqliteRunsOnIt) {
    Connection conn = QM_ASSERT_OK(Connection::open(":memory:", OpenMode::ReadWriteCreate));
    QM_ASSERT_OK(conn.execute_batch("CREATE TABLE t(x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                    "FROM n WHERE i < 5000) INSERT INTO t SELECT printf('%0*d', i % 700, i) FROM n;"));
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("SELECT count(DISTINCT x) FROM t")), 5000);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    void* block = sqlite3_malloc(1000);
    EXPECT_EQ(heap::size_of(block), heap::rounded(1000));
    EXPECT_EQ(sqlite3_msize(block), heap::rounded(1000));
    sqlite3_free(block);
#endif
}

} // namespace
} // namespace quillmark::storage
