// A migrated index in a temporary directory with a running writer actor, commands sent through
// it that must succeed, and reads through a second connection that sees what it committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "storage/sqlite/sqlite.h"
#include "storage/writer/writer.h"
#include "support/temp_dir.h"

namespace quillmark::testing {

// A write connection to `path` (created when missing) with the store's pragmas.
storage::Connection open_index(const std::filesystem::path& path);
// The same, with every migration applied.
storage::Connection migrated_index(const std::filesystem::path& path);

// InsertEntity for `id` ("plugin:kind:name" gives plugin, kind, name and short name) with
// properties "{}", created and updated at `stamp`.
storage::writer::cmd::InsertEntity entity_command(const std::string& id,
                                                  const std::string& stamp = "2026-01-01T00:00:00.000Z");

class IndexWriter {
public:
    explicit IndexWriter(std::uint64_t batch_size = 50, std::size_t capacity = 256);
    ~IndexWriter();
    IndexWriter(const IndexWriter&) = delete;
    IndexWriter& operator=(const IndexWriter&) = delete;

    const std::filesystem::path& index_path() const { return m_index; }
    storage::writer::WriterSender& writer() { return m_writer.sender; }
    storage::writer::WriterHandle& handle() { return m_writer; }

    // Sends and insists on success.
    template <class C>
    auto ok(C command) {
        auto result = writer().request(std::move(command));
        if (!result.ok()) throw std::runtime_error(std::string(C::kName) + ": " + result.error().joined());
        if constexpr (!std::is_void_v<typename C::Reply>) return std::move(result).value();
    }

    // Drops the sender and joins the actor: every later command fails as WriterGone.
    void stop_writer();

    // The connection the index was migrated with; it sees only committed rows.
    storage::Connection& reader() { return *m_reader; }
    // A read-only connection on the index, as an analyze run reads through, opened on first use.
    storage::Result<storage::Connection>& run_reader();
    std::int64_t count(const std::string& sql);
    // The first column of the first row; nothing without a row or for NULL.
    std::optional<std::string> text(const std::string& sql);
    // The first column of every row, "NULL" for NULL.
    std::vector<std::string> column(const std::string& sql);

private:
    TempDir m_dir;
    std::filesystem::path m_index;
    std::optional<storage::Connection> m_reader;
    storage::writer::WriterHandle m_writer;
    // Declared after the writer, so that it closes before the writer's connection, as in a run.
    storage::Result<storage::Connection> m_run_reader = base::Error("not open");
};

} // namespace quillmark::testing
