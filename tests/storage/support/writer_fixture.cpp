// Writer test helpers.
#include "writer_fixture.h"

#include <stdexcept>

namespace quillmark::storage::testing {

namespace {

constexpr const char* kStamp = "2026-01-01T00:00:00.000Z";

Connection migrated(const std::filesystem::path& path) {
    make_index(path, 10);
    return QM_ASSERT_OK(Connection::open(path, OpenMode::ReadWrite));
}

} // namespace

writer::cmd::InsertEntity entity_cmd(const std::string& id, std::optional<std::string> parent,
                                     std::optional<std::string> source_file_id) {
    writer::cmd::InsertEntity c;
    const auto first = id.find(':');
    const auto second = id.find(':', first + 1);
    c.entity.id = id;
    c.entity.plugin_id = id.substr(0, first);
    c.entity.kind = id.substr(first + 1, second - first - 1);
    c.entity.name = id.substr(second + 1);
    c.entity.short_name = c.entity.name;
    c.entity.parent_id = std::move(parent);
    c.entity.source_file_id = std::move(source_file_id);
    c.entity.properties = "{}";
    c.created_at = kStamp;
    c.updated_at = kStamp;
    return c;
}

writer::cmd::InsertEdge edge_cmd(const std::string& kind, const std::string& from, const std::string& to,
                                 EdgeConfidence confidence, std::optional<std::int64_t> start,
                                 std::optional<std::int64_t> end) {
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
    return writer::cmd::CommitRun{run_id, writer::RunStatus::Completed, "2026-01-01T01:00:00.000Z", "{\"files\":1}"};
}

WriterFixture::WriterFixture(std::uint64_t batch_size, std::size_t capacity)
    : m_index(m_dir / "quillmark.db"), m_reader(migrated(m_index)) {
    QM_ASSERT_OK(m_reader.execute_batch("PRAGMA busy_timeout = 5000;PRAGMA foreign_keys = ON;"));
    m_handle.emplace(QM_ASSERT_OK(writer::spawn_writer(m_index, batch_size, capacity)));
}

WriterFixture::~WriterFixture() { stop(); }

void WriterFixture::stop() {
    if (!m_handle) return;
    m_handle->sender = writer::WriterSender(nullptr);
    (void)m_handle->join_handle.join();
}

std::int64_t WriterFixture::count(const std::string& sql) { return QM_ASSERT_OK(m_reader.query_int64(sql)); }

std::optional<std::string> WriterFixture::text(const std::string& sql) {
    auto stmt = QM_ASSERT_OK(m_reader.prepare(sql));
    if (!QM_ASSERT_OK(stmt.step())) return std::nullopt;
    return QM_ASSERT_OK(stmt.column_opt_text(0));
}

} // namespace quillmark::storage::testing
