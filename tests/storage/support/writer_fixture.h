// Helpers for the writer tests: commands built from a few fields, and the shared migrated index
// with a running writer actor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/writer/writer.h"
#include "index_fixture.h"
#include "support/storage/index_writer.h"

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

// The shared index with its writer, and the actor's counters.
class WriterFixture : public quillmark::testing::IndexWriter {
public:
    using IndexWriter::IndexWriter;

    writer::WriterSender& sender() { return writer(); }
    std::uint64_t commits() { return handle().commits->load(); }
    std::uint64_t dropped_edges() { return handle().dropped_edges->load(); }
    std::uint64_t ambiguous_edges() { return handle().ambiguous_edges->load(); }
};

} // namespace quillmark::storage::testing
