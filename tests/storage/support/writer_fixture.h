// Helpers for the writer tests: a migrated index with a running writer actor, commands built
// from a few fields, and reads through a second connection that sees only committed rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/writer.h"
#include "index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage::testing {

// InsertEntity for `id` ("plugin:kind:name" gives plugin and kind) with fixed timestamps.
writer::cmd::InsertEntity entity_cmd(const std::string& id, std::optional<std::string> parent = std::nullopt,
                                     std::optional<std::string> source_file_id = std::nullopt);
writer::cmd::InsertEdge edge_cmd(const std::string& kind, const std::string& from, const std::string& to,
                                 EdgeConfidence confidence = EdgeConfidence::Resolved,
                                 std::optional<std::int64_t> start = std::nullopt,
                                 std::optional<std::int64_t> end = std::nullopt);
writer::cmd::BeginRun begin_cmd(const std::string& run_id);
writer::cmd::CommitRun commit_cmd(const std::string& run_id);

// The text of a failed result's StorageError, or "ok".
template <class T>
std::string outcome_text(const base::Result<T>& result) {
    if (result.ok()) return "ok";
    return result.error().message();
}

class WriterFixture {
public:
    explicit WriterFixture(std::uint64_t batch_size = 50, std::size_t capacity = 256);
    ~WriterFixture();

    writer::WriterSender& sender() { return m_handle->sender; }
    writer::WriterHandle& handle() { return *m_handle; }
    std::uint64_t commits() const { return m_handle->commits->load(); }
    std::uint64_t dropped_edges() const { return m_handle->dropped_edges->load(); }
    std::uint64_t ambiguous_edges() const { return m_handle->ambiguous_edges->load(); }
    const std::filesystem::path& index() const { return m_index; }

    // Sends and insists on success.
    template <class C>
    auto ok(C command) {
        auto result = sender().request(std::move(command));
        if (!result.ok()) throw std::runtime_error(std::string(C::kName) + ": " + result.error().joined());
        if constexpr (!std::is_void_v<typename C::Reply>) return std::move(result).value();
    }

    // Drops the handle's sender and joins the actor.
    void stop();

    // A second connection: it sees what the writer has committed.
    Connection& reader() { return m_reader; }
    std::int64_t count(const std::string& sql);
    std::optional<std::string> text(const std::string& sql);

private:
    quillmark::testing::TempDir m_dir;
    std::filesystem::path m_index;
    std::optional<writer::WriterHandle> m_handle;
    Connection m_reader;
};

} // namespace quillmark::storage::testing
