// The embeddings sidecar: where it lives, its set-up, the binary form of vectors, the upsert
// that keeps the first write's time, and listings that stop at a limit.
#include "storage/embeddings/embeddings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "storage/sqlite/errors.h"
#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage::embeddings {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Exercises the embeddings database through its public functions and, where the stored form
// matters, through plain SQL on the same connection. Sidecar gives a test its own temporary store
// with an open connection. Rows are written by upsert_embedding and read back by get_embedding for
// one key, or by list_embeddings_for_model, which copies what the visitor hands over into an
// EmbeddingPage. Further tests cover opening: the settings made, a missing parent directory, and
// files that exist but hold no table or no database.
struct Sidecar {
    // Must stay declared before conn: members are built in this order, and open() uses the
    // directory while conn is being initialised. In reverse order, the connection closes before
    // the directory object goes.
    TempDir dir;
    Connection conn;
    Sidecar() : conn(open()) {}
    Connection open() {
        // Opening does not create parent directories; a missing one is an error, as the opening
        // test below shows.
        fs::create_directories(dir / ".kest" / "quillmark");
        return QM_ASSERT_OK(open_embeddings_db(dir.path()));
    }
};

// Owns its strings and floats, so a row stays usable after the callback that delivered its view
// has returned.
struct StoredEmbedding {
    std::string entity_id;
    std::string content_hash;
    std::vector<float> vector;
    bool operator==(const StoredEmbedding&) const = default;
};

struct EmbeddingPage {
    std::vector<StoredEmbedding> rows;
    bool truncated = false; // more rows existed than the limit
};

// Every row the scan hands over, copied out.
Result<EmbeddingPage> list_embeddings_for_model(Connection& conn, std::string_view model_id, std::uint64_t limit) {
    EmbeddingPage page;
    // The visitor's own result is the truncated flag. An error in any row is passed on by QM_TRY
    // and the partly filled page is dropped with it.
    page.truncated = QM_TRY(visit_embeddings_for_model(conn, model_id, limit, [&](const EmbeddingRowView& row) {
        page.rows.push_back(StoredEmbedding{std::string(row.entity_id), std::string(row.content_hash),
                                            std::vector<float>(row.vector.begin(), row.vector.end())});
        return Result<void>(base::ok());
    }));
    return page;
}

std::string message_of(const base::Error& error) { return error.message(); }

TEST(Embeddings, PathFollowsTheStoreDirectory) {
    TempDir dir;
    EXPECT_EQ(embeddings_db_path(dir.path()), dir / ".kest" / "quillmark" / "embeddings.db");
    // The path is worked out anew on each call, so the setting takes effect at once, and a
    // relative store_dir is placed under the project directory.
    write_file(dir / "kest.toml", "[quillmark]\nstore_dir = \"store\"\n");
    EXPECT_EQ(embeddings_db_path(dir.path()), dir / "store" / "embeddings.db");
    // Asking for the path must not create the directory.
    EXPECT_FALSE(fs::exists(dir / "store"));
}

TEST(Embeddings, OpeningCreatesTheFileAndTableAndKeepsRows) {
    Sidecar s;
    fs::path file = s.dir / ".kest" / "quillmark" / "embeddings.db";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(QM_ASSERT_OK(s.conn.query_text("PRAGMA journal_mode")), "wal");
    // SQLite reports NORMAL as 1; the busy timeout below is in milliseconds, so five seconds.
    EXPECT_EQ(QM_ASSERT_OK(s.conn.query_int64("PRAGMA synchronous")), 1);
    EXPECT_EQ(QM_ASSERT_OK(s.conn.query_int64("PRAGMA busy_timeout")), 5000);
    EXPECT_EQ(QM_ASSERT_OK(s.conn.query_int64("PRAGMA application_id")), 0);
    EXPECT_EQ(testing::columns_of(s.conn, "entity_embeddings"),
              (std::vector<std::string>{"entity_id", "content_hash", "model_id", "dim", "vec", "cost_usd",
                                        "tokens_input", "created_at", "last_accessed_at"}));
    const float v[] = {1.0f};
    QM_ASSERT_OK(upsert_embedding(s.conn, "e", "h", "m", v, 1, 0.0, "t"));
    // A second open of the same file, with the first connection still open, must leave the table
    // and its row alone.
    Connection again = QM_ASSERT_OK(open_embeddings_db_at(file));
    EXPECT_EQ(QM_ASSERT_OK(count_embeddings(again)), 1);

    auto no_parent = open_embeddings_db_at(s.dir / "missing" / "embeddings.db");
    ASSERT_FALSE(no_parent.ok());
    // The pointer is checked before the next line follows it.
    ASSERT_NE(find_storage_error(no_parent.error()), nullptr);
    EXPECT_TRUE(find_storage_error(no_parent.error())->is<StorageError::Sqlite>());
}

TEST(Embeddings, VectorsAreLittleEndianSinglePrecision) {
    Sidecar s;
    const float v[] = {1.0f, -2.5f};
    QM_ASSERT_OK(upsert_embedding(s.conn, "e", "h", "m", v, 3, 0.25, "t"));
    // 1.0 is 0x3F800000 and -2.5 is 0xC0200000; with the low byte first they read 0000803F and
    // 000020C0. The final 2 is the dimension.
    EXPECT_EQ(QM_ASSERT_OK(s.conn.query_text("SELECT hex(vec) || ' ' || dim FROM entity_embeddings")),
              "0000803F000020C0 2");
    EXPECT_EQ(QM_ASSERT_OK(get_embedding(s.conn, "e", "h", "m")), (std::vector<float>{1.0f, -2.5f}));
    // Content hash and model are part of the key. A miss is a successful result holding nothing,
    // not an error.
    EXPECT_EQ(QM_ASSERT_OK(get_embedding(s.conn, "e", "other", "m")), std::nullopt);
    EXPECT_EQ(QM_ASSERT_OK(get_embedding(s.conn, "e", "h", "other")), std::nullopt);

    // An empty vector can have a null data pointer, which SQLite would bind as NULL. The expected
    // "blob00" is type blob, length 0, dimension 0.
    QM_ASSERT_OK(upsert_embedding(s.conn, "empty", "h", "m", {}, 0, 0.0, "t"));
    EXPECT_EQ(QM_ASSERT_OK(s.conn.query_text("SELECT typeof(vec) || length(vec) || dim FROM entity_embeddings "
                                             "WHERE entity_id = 'empty'")),
              "blob00");
    // An empty vector that was stored differs from the nullopt of a row that does not exist.
    EXPECT_EQ(QM_ASSERT_OK(get_embedding(s.conn, "empty", "h", "m")), std::vector<float>{});
}

TEST(Embeddings, UpsertKeepsTheFirstCreationTime) {
    Sidecar s;
    const float first[] = {1.0f};
    const float second[] = {2.0f, 3.0f};
    QM_ASSERT_OK(upsert_embedding(s.conn, "e", "h", "m", first, 10, 0.5, "2024-01-01"));
    // Same key as the first write, so the one row is updated: vector, dimension, cost, tokens and
    // access time are replaced, while created_at keeps 2024-01-01.
    QM_ASSERT_OK(upsert_embedding(s.conn, "e", "h", "m", second, 20, 0.75, "2024-02-02"));
    EXPECT_EQ(QM_ASSERT_OK(s.conn.query_text("SELECT dim || ' ' || cost_usd || ' ' || tokens_input || ' ' || "
                                             "created_at || ' ' || last_accessed_at FROM entity_embeddings")),
              "2 0.75 20 2024-01-01 2024-02-02");
    EXPECT_EQ(QM_ASSERT_OK(get_embedding(s.conn, "e", "h", "m")), (std::vector<float>{2.0f, 3.0f}));
}

TEST(Embeddings, BadBlobsAreCorruption) {
    Sidecar s;
    // Plain SQL gets a blob in that upsert_embedding could not write from whole floats: 6 bytes,
    // one float and half of another.
    QM_ASSERT_OK(s.conn.execute_batch("INSERT INTO entity_embeddings (entity_id, content_hash, model_id, dim, vec, "
                                      "created_at, last_accessed_at) VALUES ('e', 'h', 'm', 1, x'000000000000', 't', 't')"));
    auto one = get_embedding(s.conn, "e", "h", "m");
    ASSERT_FALSE(one.ok());
    EXPECT_TRUE(find_storage_error(one.error())->is<StorageError::Corruption>());
    EXPECT_EQ(message_of(one.error()), "storage integrity failure: embedding blob length 6 is not a multiple of 4");
    // One bad row fails the whole listing; it is not passed over silently.
    auto listing = list_embeddings_for_model(s.conn, "m", 10);
    ASSERT_FALSE(listing.ok());
    EXPECT_EQ(message_of(listing.error()), "storage integrity failure: embedding blob length 6 is not a multiple of 4");
}

TEST(Embeddings, ListingsStopAtTheLimit) {
    Sidecar s;
    const float v[] = {0.5f};
    // Written out of order on purpose: the listing is expected sorted by entity id.
    for (const char* id : {"c", "a", "b"}) QM_ASSERT_OK(upsert_embedding(s.conn, id, "h", "m", v, 0, 0.0, "t"));
    // A row of another model must neither be listed nor make a page count as truncated.
    QM_ASSERT_OK(upsert_embedding(s.conn, "z", "h", "other", v, 0, 0.0, "t"));
    struct Case {
        std::uint64_t limit;
        std::vector<std::string> ids;
        bool truncated;
    };
    // With three rows, limit 3 is exact and not truncated, while limit 0 returns nothing yet
    // reports more. The largest limit checks the arithmetic: adding one would wrap to 0, and the
    // value does not fit SQLite's signed 64-bit integer.
    const std::vector<Case> cases = {
        {2, {"a", "b"}, true},
        {3, {"a", "b", "c"}, false},
        {0, {}, true},
        {std::numeric_limits<std::uint64_t>::max(), {"a", "b", "c"}, false},
    };
    for (const auto& c : cases) {
        EmbeddingPage page = QM_ASSERT_OK(list_embeddings_for_model(s.conn, "m", c.limit));
        std::vector<std::string> ids;
        for (const auto& row : page.rows) {
            ids.push_back(row.entity_id);
            EXPECT_EQ(row.content_hash, "h");
            EXPECT_EQ(row.vector, std::vector<float>{0.5f});
        }
        EXPECT_EQ(ids, c.ids) << c.limit;
        EXPECT_EQ(page.truncated, c.truncated) << c.limit;
    }
    // Limit 0 is truncated only if rows exist, and this model has none.
    EmbeddingPage none = QM_ASSERT_OK(list_embeddings_for_model(s.conn, "unknown", 0));
    EXPECT_TRUE(none.rows.empty());
    EXPECT_FALSE(none.truncated);
}

// Reports open an existing sidecar without creating the file or its table.
TEST(Embeddings, ExistingOpenCreatesNothing) {
    TempDir dir;
    EXPECT_FALSE(open_existing_embeddings_db(dir / "embeddings.db").ok());
    EXPECT_FALSE(fs::exists(dir / "embeddings.db"));

    { Connection plain = QM_ASSERT_OK(Connection::open(dir / "embeddings.db", OpenMode::ReadWriteCreate)); }
    // A database without the table opens without complaint; the lack of it shows at the first
    // query.
    Connection conn = QM_ASSERT_OK(open_existing_embeddings_db(dir / "embeddings.db"));
    auto count = count_embeddings(conn);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(message_of(count.error()), "sqlite error: no such table: entity_embeddings");

    // SQLite does not read a file's header when it opens it, so a failure at this point means the
    // function has already made it read the file.
    write_file(dir / "not-sqlite.db", std::string(4096, 'x'));
    EXPECT_FALSE(open_existing_embeddings_db(dir / "not-sqlite.db").ok());
}

} // namespace
} // namespace quillmark::storage::embeddings
