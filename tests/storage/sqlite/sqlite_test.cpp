// The thin SQLite layer: statements refuse hidden extra statements, columns are read strictly,
// failures keep SQLite's codes, and file names are never read as URIs.
#include <string>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using testing::file_bytes;

// Exercises connections and statements directly, without the store's schema. Most tests work on an
// in-memory database, which is private to its connection, so each call here starts empty; the
// tests about paths and open modes use files in a temporary directory. Statements follow one path:
// prepare, bind, step or execute, then read columns, with a reset before they are bound again.
// Failures are checked by message or by the extended code kept inside the error.
Connection memory() { return QM_ASSERT_OK(Connection::open(":memory:", OpenMode::ReadWriteCreate)); }

// Valid only for errors that carry a SQLite failure; for others there is no value to take the code
// from.
int extended_code(const base::Error& error) { return sqlite_failure_of(error).value().extended_code; }

TEST(SqliteTest, PrepareRefusesTextHoldingMoreThanOneStatement) {
    Connection conn = memory();
    EXPECT_TRUE(conn.prepare("SELECT 1;  \n").ok());
    // Table x does not exist, but the error must be about the second statement: the text is
    // refused before the DROP is considered.
    auto two = conn.prepare("SELECT 1; DROP TABLE x");
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error().message(), "sqlite error: the statement text holds more than one statement");
    // Blank text compiles to no statement in SQLite without an error, so the wrapper has to refuse
    // it itself.
    EXPECT_FALSE(conn.prepare("  ").ok());
}

TEST(SqliteTest, ColumnsAreReadStrictlyByType) {
    Connection conn = memory();
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT 7, 'seven', NULL, 2.5, x'00ff'"));
    ASSERT_TRUE(QM_ASSERT_OK(stmt.step()));
    EXPECT_EQ(QM_ASSERT_OK(stmt.column_int64(0)), 7);
    // An integer may be read as a double, but not the reverse: the 2.5 in column 3 is refused as
    // an integer below.
    EXPECT_EQ(QM_ASSERT_OK(stmt.column_double(0)), 7.0);
    EXPECT_EQ(QM_ASSERT_OK(stmt.column_text(1)), "seven");
    EXPECT_EQ(QM_ASSERT_OK(stmt.column_opt_text(2)), std::nullopt);
    EXPECT_EQ(QM_ASSERT_OK(stmt.column_opt_int64(2)), std::nullopt);
    EXPECT_EQ(QM_ASSERT_OK(stmt.column_double(3)), 2.5);
    // The explicit length 2 is needed because the value starts with a zero byte, which would
    // otherwise end the literal.
    EXPECT_EQ(QM_ASSERT_OK(stmt.column_blob(4)), std::string("\0\xff", 2));

    auto text_as_int = stmt.column_int64(1);
    ASSERT_FALSE(text_as_int.ok());
    EXPECT_EQ(text_as_int.error().message(), "sqlite error: invalid column type TEXT at index 1, name 'seven'");
    EXPECT_FALSE(stmt.column_text(2).ok()); // NULL is only for the optional readers
    EXPECT_FALSE(stmt.column_int64(3).ok());
    EXPECT_FALSE(QM_ASSERT_OK(stmt.step()));
}

TEST(SqliteTest, BindAllBindsInOrderAndFailuresKeepTheExtendedCode) {
    Connection conn = memory();
    // The foreign_keys setting belongs to the connection, so it has to be switched on here for the
    // reference from c to p to be enforced.
    QM_ASSERT_OK(conn.execute_batch("CREATE TABLE p(id TEXT PRIMARY KEY);"
                                    "CREATE TABLE c(p TEXT REFERENCES p(id), n INTEGER, r REAL, o TEXT);"
                                    "PRAGMA foreign_keys = ON;"));
    auto insert = QM_ASSERT_OK(conn.prepare("INSERT INTO c VALUES (?1, ?2, ?3, ?4)"));
    // A NULL reference satisfies a foreign key, so this row is accepted although p is empty.
    QM_ASSERT_OK(insert.bind_all(std::nullopt, 3, 1.5, std::optional<std::string>("x")));
    EXPECT_EQ(QM_ASSERT_OK(insert.execute()), 1);
    // quote() turns the NULL into the text NULL; without it the whole joined result would be NULL.
    // The parts are NULL, 3, 1.5 and x.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("SELECT quote(p) || n || r || o FROM c")), "NULL31.5x");

    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
    QM_ASSERT_OK(insert.bind_all("missing", 1, 0.0, std::optional<std::string>()));
    auto failed = insert.execute();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(extended_code(failed.error()), SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_TRUE(find_storage_error(failed.error())->is_foreign_key_violation());
    EXPECT_EQ(failed.error().message(), "sqlite error: FOREIGN KEY constraint failed");

    // Five values for four parameters: the fifth has no place to go and gives a range error.
    auto too_many = insert.bind_all(1, 2, 3, 4, 5);
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(extended_code(too_many.error()), SQLITE_RANGE);
}

TEST(SqliteTest, ExecuteRefusesAStatementThatReturnsRows) {
    Connection conn = memory();
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT 1"));
    EXPECT_FALSE(stmt.execute().ok());
    // No row is an error and not a zero, so a caller can tell an empty result from a stored 0.
    auto none = conn.query_int64("SELECT 1 WHERE 0");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "sqlite error: query returned no rows");
}

TEST(SqliteTest, CachedStatementsAreReusedResetAndUnbound) {
    Connection conn = memory();
    const char* sql = "SELECT ?1";
    // Kept past the life of the first handle, but only to compare addresses; it is not used to run
    // anything.
    sqlite3_stmt* first = nullptr;
    {
        auto stmt = QM_ASSERT_OK(conn.prepare_cached(sql));
        first = stmt->raw();
        QM_ASSERT_OK(stmt->bind_all(5));
        // Leaves the statement in the middle of its result with 5 bound, so giving it back at the
        // end of the scope has to clear both.
        ASSERT_TRUE(QM_ASSERT_OK(stmt->step()));
    }
    {
        auto again = QM_ASSERT_OK(conn.prepare_cached(sql));
        EXPECT_EQ(again->raw(), first);
        ASSERT_TRUE(QM_ASSERT_OK(again->step()));
        EXPECT_TRUE(again->column_is_null(0)); // the earlier binding is gone
        // The first statement is still in use by again, so the same text must yield a separate one
        // instead of sharing its position and bindings.
        auto concurrent = QM_ASSERT_OK(conn.prepare_cached(sql));
        EXPECT_NE(concurrent->raw(), first);
    }
}

// The cache tells long texts apart by their whole text, not only by what its look-up hashes
// (their length and their two ends).
TEST(SqliteTest, CachedTextsAlikeAtBothEndsAreToldApart) {
    Connection conn = memory();
    // With 60 equal characters on each side, the two texts differ in one character in the middle
    // and have the same length, 130.
    const std::string ends(60, 'e');
    const std::string first = "SELECT '" + ends + "a" + ends + "'";
    const std::string second = "SELECT '" + ends + "b" + ends + "'";
    ASSERT_EQ(first.size(), second.size());
    for (int round = 0; round < 2; ++round) { // the second round takes what the first gave back
        for (const std::string& sql : {first, second}) {
            auto stmt = QM_ASSERT_OK(conn.prepare_cached(sql));
            ASSERT_TRUE(QM_ASSERT_OK(stmt->step()));
            // Cuts off the 8 characters before the literal and the closing quote: 130 - 9 leaves
            // the 121 characters between the quotes.
            EXPECT_EQ(QM_ASSERT_OK(stmt->column_text(0)), sql.substr(8, sql.size() - 9)) << "round " << round;
        }
    }
}

// A batch is not undone as a whole: table a stays and b is never created, hence the count of 1. A
// caller who needs all or nothing must open a transaction.
TEST(SqliteTest, BatchStopsAtTheFirstFailure) {
    Connection conn = memory();
    auto failed = conn.execute_batch("CREATE TABLE a(x); INSERT INTO nope VALUES (1); CREATE TABLE b(x);");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "sqlite error: no such table: nope");
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("SELECT count(*) FROM sqlite_master")), 1);
}

TEST(SqliteTest, FileNamesAreNeverUris) {
    quillmark::testing::TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The name has to be given as a relative one to begin with "file:", so the working directory
    // is moved to the temporary one for the open.
    std::filesystem::current_path(dir.path());
    auto opened = Connection::open("file:x.db?mode=memory", OpenMode::ReadWriteCreate);
    if (opened.ok()) (void)opened->execute_batch("CREATE TABLE t(x);");
    // Replacing the result with an error destroys the connection and so closes the file before the
    // directory is switched back.
    opened = base::Error("closed");
    std::filesystem::current_path(previous);
    // Read as a URI, the name would ask for a memory database and leave no file; the file's
    // presence under the full name shows that it was taken literally.
    EXPECT_TRUE(std::filesystem::exists(dir / "file:x.db?mode=memory"));
    // The length 3 keeps the zero byte in the name. Passed on as a C string, the name would end
    // after "a" and open another file.
    EXPECT_FALSE(Connection::open(std::string("a\0b", 3), OpenMode::ReadWriteCreate).ok());
}

TEST(SqliteTest, OpenModesDecideWhetherAFileIsCreated) {
    quillmark::testing::TempDir dir;
    for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
        auto opened = Connection::open(dir / "absent.db", mode);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().message(), "sqlite error: unable to open database file");
        EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
    }
    // The temporary connection closes at once and leaves an empty file, which the read-only open
    // below needs.
    EXPECT_TRUE(Connection::open(dir / "absent.db", OpenMode::ReadWriteCreate).ok());
    Connection read_only = QM_ASSERT_OK(Connection::open(dir / "absent.db", OpenMode::ReadOnly));
    auto write = read_only.execute_batch("CREATE TABLE t(x);");
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(extended_code(write.error()), SQLITE_READONLY);
    // Still empty, so the refused write changed nothing on disk.
    EXPECT_EQ(file_bytes(dir / "absent.db"), "");
}

TEST(SqliteTest, APathPastSqlitesLimitIsNamedAsTooLong) {
    quillmark::testing::TempDir dir;
    // Directories that exist, so that only the length can fail the open.
    std::filesystem::path deep = dir.path();
    while (deep.native().size() < 600) deep /= std::string(60, 'd');
    std::filesystem::create_directories(deep);
    const std::filesystem::path db = deep / "quillmark.db";
    auto opened = Connection::open(db, OpenMode::ReadWriteCreate);
    ASSERT_FALSE(opened.ok());
    // Masks off the detail bits, since the extended code may say more than the primary one in its
    // low byte.
    EXPECT_EQ(extended_code(opened.error()) & 0xff, SQLITE_CANTOPEN);
    EXPECT_EQ(opened.error().message(),
              "sqlite error: database path is too long: " + db.string() + " is " + std::to_string(db.native().size()) +
                  " bytes, and SQLite opens paths shorter than 512 bytes; move the project (or its store, `store_dir` "
                  "in kest.toml) to a shorter path");
    // A path SQLite takes is opened whatever its length.
    std::filesystem::path shorter = dir.path();
    while (shorter.native().size() + 61 + 12 < 500) shorter /= std::string(60, 's');
    // Each step adds 61 bytes and is taken only while the result stays at or below 487;
    // "/quillmark.db" adds 13 more, so the path ends at 500 bytes at most, below the limit of 512.
    std::filesystem::create_directories(shorter);
    EXPECT_TRUE(Connection::open(shorter / "quillmark.db", OpenMode::ReadWriteCreate).ok());
}

} // namespace
} // namespace quillmark::storage
