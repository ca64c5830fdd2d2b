// The store's error texts, one per variant, and how callers find the variant under context.
#include <gtest/gtest.h>

#include "storage/sqlite/errors.h"

namespace quillmark::storage {
namespace {

// Pins the exact wording of the store's errors and the way a particular failure is recognised. The
// errors are built by hand from their variants, so no database is opened. The same value has two
// renderings, a message for people and a debug form that names the variant and its fields. The
// last test wraps an error in context and then finds the typed variant underneath it.
struct MessageCase {
    StorageError error;
    std::string message;
};

TEST(StorageErrorTest, EveryVariantHasItsMessage) {
    // A SQLite failure holds a primary code, an extended code and an optional message. Without a
    // message the text comes from the code, so code 5 reads "database is locked". A migration
    // failure shows the bare message without the "sqlite error" prefix, and a foreign
    // application_id is padded to eight hexadecimal digits, so 1 prints as 0x00000001.
    const std::vector<MessageCase> cases = {
        {StorageError::Sqlite{{1, 1, "no such table: entities"}}, "sqlite error: no such table: entities"},
        {StorageError::Sqlite{{5, 5, std::nullopt}}, "sqlite error: database is locked"},
        {StorageError::Pool{"unable to open database file"}, "connection-pool error: unable to open database file"},
        {StorageError::PoolBuild{"bad size"}, "pool build error: bad size"},
        {StorageError::PoolInteract{"Panic"}, "pool interact error: Panic"},
        {StorageError::PragmaInvariant{"x"}, "PRAGMA invariant violated: x"},
        {StorageError::ForeignDatabase{1},
         "QKRN-INFRA-STORAGE-FOREIGN-DB: refusing to open SQLite file with application_id=0x00000001; Quillmark "
         "databases carry application_id=0x514B524E (\"QKRN\")"},
        {StorageError::ForeignDatabase{0xdeadbeef},
         "QKRN-INFRA-STORAGE-FOREIGN-DB: refusing to open SQLite file with application_id=0xdeadbeef; Quillmark "
         "databases carry application_id=0x514B524E (\"QKRN\")"},
        {StorageError::FutureUserVersion{11, 10},
         "QKRN-INFRA-STORAGE-FUTURE-DB: refusing to open SQLite file with user_version=11 (greater than current "
         "schema version 10); the database was written by a newer Quillmark build"},
        {StorageError::UnmigratedIndex{},
         "QKRN-INFRA-STORAGE-UNMIGRATED-DB: refusing to open an unmigrated SQLite file (user_version=0 \xE2\x80\x94 "
         "no Quillmark schema applied). This is an empty or externally-created file, not a Quillmark index. Run "
         "`quillmark install --path <project>` then `quillmark analyze <project>` to build the index"},
        {StorageError::Migration{9, {1, 1, "no such table: entities"}}, "migration 9 failed: no such table: entities"},
        {StorageError::Io{2}, "io error: No such file or directory (os error 2)"},
        {StorageError::InvalidQuery{"blank tag"}, "invalid query: blank tag"},
        {StorageError::Corruption{"bad row"}, "storage integrity failure: bad row"},
        {StorageError::InvalidSourcePath{"../x"}, "invalid source path: ../x"},
        {StorageError::WriterGone{}, "channel closed \xE2\x80\x94 writer actor has exited"},
        {StorageError::WriterProtocol{"BeginRun received while a run is already in progress"},
         "writer protocol violation: BeginRun received while a run is already in progress"},
        {StorageError::WriterNoResponse{}, "writer actor returned no response"},
    };
    // The variant name identifies the failing case, as the loop goes on after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message) << c.error.variant_name();
}

TEST(StorageErrorTest, DebugFormNamesTheVariantAndItsFields) {
    // The id is printed in decimal here, while the message of the same error uses hexadecimal.
    EXPECT_EQ(StorageError(StorageError::ForeignDatabase{1}).debug(), "ForeignDatabase { application_id: 1 }");
    EXPECT_EQ(StorageError(StorageError::FutureUserVersion{11, 10}).debug(),
              "FutureUserVersion { found: 11, current: 10 }");
    // A variant without fields prints its name alone, with no braces.
    EXPECT_EQ(StorageError(StorageError::UnmigratedIndex{}).debug(), "UnmigratedIndex");
    // Quotes inside a text field are escaped, so the end of the field stays recognisable.
    EXPECT_EQ(StorageError(StorageError::InvalidQuery{"a \"b\""}).debug(), "InvalidQuery { text: \"a \\\"b\\\"\" }");
    EXPECT_EQ(StorageError(StorageError::Sqlite{{19, 787, "FOREIGN KEY constraint failed"}}).debug(),
              "Sqlite { failure: SqliteFailure { code: 19, extended_code: 787, message: Some(\"FOREIGN KEY "
              "constraint failed\") } }");
}

TEST(StorageErrorTest, ForeignKeyFailureIsRecognisedUnderContext) {
    // The extended code holds the primary code in its low byte: 787 is 3 * 256 + 19, a foreign key
    // failure within the constraint class 19.
    base::Error error = sqlite_error(19, kForeignKeyConstraintCode, "FOREIGN KEY constraint failed");
    error = std::move(error).context("UpsertEntity");
    const StorageError* found = find_storage_error(error);
    // Must stop the test on null, because the next line dereferences the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->is_foreign_key_violation());
    // The chain lists the outermost context first and the cause last.
    EXPECT_EQ(error.chain(), (std::vector<std::string>{"UpsertEntity", "sqlite error: FOREIGN KEY constraint failed"}));
    // Shares primary code 19 but is a uniqueness failure (2067 is 8 * 256 + 19), so the test has
    // to look at the extended code.
    EXPECT_FALSE(StorageError(StorageError::Sqlite{{19, 2067, "UNIQUE constraint failed"}}).is_foreign_key_violation());
    // The variant counts too: a migration that failed with 787 is not reported as a foreign key
    // violation.
    EXPECT_FALSE(StorageError(StorageError::Migration{1, {19, 787, {}}}).is_foreign_key_violation());
}

} // namespace
} // namespace quillmark::storage
