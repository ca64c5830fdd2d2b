// Opening the index for writing: WAL, the identity stamp and the per-connection pragmas; and
// the reader-side identity check.
#include <gtest/gtest.h>

#include "storage/pragma/pragma.h"
#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using testing::file_bytes;
using testing::open_writer;
using testing::set_pragma;

TEST(PragmaTest, NewFileEndsInWalStampedAndConfigured) {
    quillmark::testing::TempDir dir;
    Connection conn = open_writer(dir / "quillmark.db");
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("PRAGMA journal_mode")), "wal");
    // The decimal form of 0x514B524E, whose four bytes spell QKRN in ASCII.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA application_id")), 1363890766);
    // Unlike the WAL mode and the stamp, these settings are not all kept in the file, so each
    // writing connection has to set them. Foreign key enforcement, for one, belongs to the
    // connection.
    const std::vector<std::pair<std::string, std::int64_t>> settings = {
        {"synchronous", 1}, {"busy_timeout", 5000}, {"wal_autocheckpoint", 1000}, {"foreign_keys", 1}};
    for (const auto& [name, value] : settings)
        EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA " + name)), value) << name;
}

TEST(PragmaTest, SecondOpenStampsNothing) {
    quillmark::testing::TempDir dir;
    { Connection first = open_writer(dir / "quillmark.db"); }
    // The block above closes the first connection before the bytes are read. Closing the last
    // connection folds the WAL back into the main file, so the comparison covers what was written.
    const std::string before = file_bytes(dir / "quillmark.db");
    { Connection second = open_writer(dir / "quillmark.db"); }
    EXPECT_EQ(file_bytes(dir / "quillmark.db"), before);
}

TEST(PragmaTest, ForeignFileIsRefusedAndLeftUnchanged) {
    quillmark::testing::TempDir dir;
    const auto path = dir / "other.db";
    // Creates a database that carries another application's id.
    set_pragma(path, "application_id", 1);
    const std::string before = file_bytes(path);
    {
        // The plain open succeeds; the identity check belongs to open_storage_connection.
        Connection conn = QM_ASSERT_OK(Connection::open(path, OpenMode::ReadWriteCreate));
        auto opened = pragma::open_storage_connection(conn);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(),
                  "QKRN-INFRA-STORAGE-FOREIGN-DB: refusing to open SQLite file with application_id=0x00000001; "
                  "Quillmark databases carry application_id=0x514B524E (\"QKRN\")");
        // The id is also kept as a number in the typed error, so callers need not parse the
        // message.
        EXPECT_EQ(find_storage_error(opened.error())->get<StorageError::ForeignDatabase>()->application_id, 1u);
    }
    EXPECT_EQ(file_bytes(path), before);
    // A leftover WAL file would mean that the journal mode was switched before the identity was
    // checked.
    EXPECT_FALSE(std::filesystem::exists(dir / "other.db-wal"));
}

TEST(PragmaTest, FileThatCannotBecomeWalIsRefusedUnstamped) {
    Connection conn = QM_ASSERT_OK(Connection::open(":memory:", OpenMode::ReadWriteCreate));
    auto opened = pragma::open_storage_connection(conn);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(),
              "PRAGMA invariant violated: expected WAL journal mode, got \"memory\" \xE2\x80\x94 ADR-011's "
              "synchronous=NORMAL durability posture requires WAL");
    // The stamp must come after the WAL check, or a refused file would already be marked as
    // Quillmark's.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA application_id")), 0);
}

struct ReaderIdCase {
    std::int64_t stored;
    std::string message; // empty: accepted
};

TEST(PragmaTest, ReaderSideApplicationIdCheck) {
    // Zero is SQLite's default for a file that was not stamped, and a reader accepts it. SQLite
    // holds the id as a signed 32-bit number, so -1 can be stored and is reported as out of range,
    // not as a foreign id.
    const std::vector<ReaderIdCase> cases = {
        {0, ""},
        {1363890766, ""},
        {1,
         "QKRN-INFRA-STORAGE-FOREIGN-DB: refusing to open SQLite file with application_id=0x00000001; Quillmark "
         "databases carry application_id=0x514B524E (\"QKRN\")"},
        {-1,
         "PRAGMA invariant violated: PRAGMA application_id returned out-of-range value -1; expected "
         "0..=u32::MAX"},
    };
    for (const auto& c : cases) {
        quillmark::testing::TempDir dir;
        set_pragma(dir / "x.db", "application_id", c.stored);
        const std::string before = file_bytes(dir / "x.db");
        // Read-only, because a reader has to accept an unstamped file without stamping it; the
        // byte comparison at the end of the loop confirms that.
        Connection conn = QM_ASSERT_OK(Connection::open(dir / "x.db", OpenMode::ReadOnly));
        auto checked = pragma::read_application_id(conn);
        if (c.message.empty())
            EXPECT_TRUE(checked.ok()) << c.stored;
        else
            EXPECT_EQ(checked.ok() ? "" : checked.error().message(), c.message) << c.stored;
        EXPECT_EQ(file_bytes(dir / "x.db"), before);
    }
}

TEST(PragmaTest, NotADatabaseFailsAtTheFirstStatement) {
    quillmark::testing::TempDir dir;
    // Long enough to hold a database header, but with the wrong bytes in it.
    quillmark::testing::write_file(dir / "text.db", std::string(4096, 'x'));
    // SQLite does not read the header when it opens a file, so this succeeds and the damage first
    // shows when a statement runs.
    Connection conn = QM_ASSERT_OK(Connection::open(dir / "text.db", OpenMode::ReadWriteCreate));
    auto opened = pragma::open_storage_connection(conn);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message(), "sqlite error: file is not a database");
}

} // namespace
} // namespace quillmark::storage
