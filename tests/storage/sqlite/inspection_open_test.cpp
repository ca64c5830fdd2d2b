// The connection of the commands that only look at the index: it reads, refuses to write, and
// leaves no -wal or -shm file behind once it closes.
#include "storage/sqlite/inspection_open.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

namespace fs = std::filesystem;

TEST(InspectionOpen, ReadsRefusesWritesAndLeavesNoWalFiles) {
    quillmark::testing::TempDir dir;
    const fs::path db = dir / "quillmark.db";
    {
        auto writer = Connection::open(db, OpenMode::ReadWriteCreate);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t VALUES (7);").ok());
    }
    ASSERT_FALSE(fs::exists(dir / "quillmark.db-wal"));
    {
        auto conn = open_for_inspection(db);
        ASSERT_TRUE(conn.ok()) << conn.error().joined();
        EXPECT_EQ(*conn->query_int64("SELECT x FROM t"), 7);
        EXPECT_FALSE(conn->execute_batch("INSERT INTO t VALUES (8)").ok());
        EXPECT_TRUE(fs::exists(dir / "quillmark.db-wal"));
    }
    EXPECT_FALSE(fs::exists(dir / "quillmark.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "quillmark.db-shm"));
    EXPECT_FALSE(open_for_inspection(dir / "missing.db").ok());
    EXPECT_FALSE(fs::exists(dir / "missing.db"));
    EXPECT_EQ(missing_index_permission(db), std::nullopt);
}

} // namespace
} // namespace quillmark::storage
