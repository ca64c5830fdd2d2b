// The shared index-with-writer test helper.
#include "support/storage/index_writer.h"

#include "storage/schema/migrate.h"
#include "storage/pragma/pragma.h"
#include "support/must.h"

namespace quillmark::testing {

storage::Connection open_index(const std::filesystem::path& path) {
    auto conn = must(storage::Connection::open(path, storage::OpenMode::ReadWriteCreate), "open index");
    must(storage::pragma::open_storage_connection(conn), "index pragmas");
    return conn;
}

storage::Connection migrated_index(const std::filesystem::path& path) {
    auto conn = open_index(path);
    must(storage::schema::apply_migrations(conn), "migrate index");
    return conn;
}

storage::writer::cmd::InsertEntity entity_command(const std::string& id, const std::string& stamp) {
    storage::writer::cmd::InsertEntity c;
    // For "a:b:c:d", first is 1 and second is 3: the plugin is "a", the kind is substr(2, 1) =
    // "b", and the name is "c:d", since colons after the second stay in the name.
    const auto first = id.find(':');
    const auto second = id.find(':', first + 1);
    c.entity.id = id;
    c.entity.plugin_id = id.substr(0, first);
    c.entity.kind = id.substr(first + 1, second - first - 1);
    c.entity.name = id.substr(second + 1);
    c.entity.short_name = c.entity.name;
    c.entity.properties = "{}";
    c.created_at = stamp;
    c.updated_at = stamp;
    return c;
}

storage::Result<storage::Connection>& IndexWriter::run_reader() {
    // A failed open leaves the result not ok, so the next call tries again; the caller has to
    // check the result.
    if (!m_run_reader.ok()) m_run_reader = storage::Connection::open(m_index, storage::OpenMode::ReadOnly);
    return m_run_reader;
}

// Members initialize in declaration order: the directory exists before the path into it, and the
// index is fully migrated before the writer is spawned on it.
IndexWriter::IndexWriter(std::uint64_t batch_size, std::size_t capacity)
    : m_index(m_dir / "quillmark.db"),
      m_reader(migrated_index(m_index)),
      m_writer(must(storage::writer::spawn_writer(m_index, batch_size, capacity), "spawn writer")) {}

IndexWriter::~IndexWriter() {
    m_reader.reset();
    stop_writer();
}

void IndexWriter::stop_writer() {
    // The sender is replaced before the join because the actor runs on while it can still receive
    // commands.
    m_writer.sender = storage::writer::WriterSender(nullptr);
    (void)m_writer.join_handle.join();
}

std::int64_t IndexWriter::count(const std::string& sql) { return must(m_reader->query_int64(sql), sql); }

std::optional<std::string> IndexWriter::text(const std::string& sql) {
    auto stmt = must(m_reader->prepare(sql), sql);
    if (!must(stmt.step(), sql)) return std::nullopt;
    return must(stmt.column_opt_text(0), sql);
}

std::vector<std::string> IndexWriter::column(const std::string& sql) {
    auto stmt = must(m_reader->prepare(sql), sql);
    // Rows keep the order the query yields, so a test comparing the whole vector needs an ORDER BY
    // when order matters.
    std::vector<std::string> out;
    while (must(stmt.step(), sql)) out.push_back(must(stmt.column_opt_text(0), sql).value_or("NULL"));
    return out;
}

} // namespace quillmark::testing
