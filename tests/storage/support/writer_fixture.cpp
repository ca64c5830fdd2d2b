// Writer test helpers.
#include "writer_fixture.h"

namespace quillmark::storage::testing {

namespace {

// Plain text for command fields, without the SQL quotes that a literal would need.
constexpr const char* kStamp = "2026-01-01T00:00:00.000Z";

} // namespace

writer::cmd::InsertEntity entity_cmd(const std::string& id, std::optional<std::string> parent,
                                     std::optional<std::string> source_file_id) {
    // The shared helper builds the whole command from the id; the two optional fields are then
    // overwritten, also when the argument is nullopt.
    writer::cmd::InsertEntity c = quillmark::testing::entity_command(id, kStamp);
    c.entity.parent_id = std::move(parent);
    c.entity.source_file_id = std::move(source_file_id);
    return c;
}

writer::cmd::InsertEdge edge_cmd(const std::string& kind, const std::string& from, const std::string& to,
                                 EdgeConfidence confidence, std::optional<std::int64_t> start,
                                 std::optional<std::int64_t> end) {
    // Fields not set below keep the command's own defaults. Start and end are set independently,
    // so a test can give just one.
    writer::cmd::InsertEdge c;
    c.edge.kind = kind;
    c.edge.from_id = from;
    c.edge.to_id = to;
    c.edge.confidence = confidence;
    c.edge.source_byte_start = start;
    c.edge.source_byte_end = end;
    return c;
}

writer::cmd::BeginRun begin_cmd(const std::string& run_id) {
    return writer::cmd::BeginRun{run_id, kStamp, "{}", std::nullopt};
}

writer::cmd::CommitRun commit_cmd(const std::string& run_id) {
    // The end time is one hour after kStamp, so a run opened with begin_cmd finishes after it
    // starts.
    return writer::cmd::CommitRun{run_id, writer::RunStatus::Completed, "2026-01-01T01:00:00.000Z", "{\"files\":1}"};
}

} // namespace quillmark::storage::testing
