// Secret-stage test helpers.
#include "analyze/support/secret_stage_fixture.h"

#include "storage/pragma.h"
#include "storage/schema/migrate.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;

template <class T>
T must(base::Result<T> result, const char* what) {
    if (!result.ok()) throw std::runtime_error(std::string(what) + ": " + result.error().joined());
    return std::move(result).value();
}

void must(base::Result<void> result, const char* what) {
    if (!result.ok()) throw std::runtime_error(std::string(what) + ": " + result.error().joined());
}

} // namespace

secrets::ConfirmationIo silent_io() {
    return secrets::ConfirmationIo{[](std::string_view) {}, [] {}, [] { return false; }, [] { return std::nullopt; }};
}

SecretStageFixture::SecretStageFixture() : root(fs::canonical(m_project.path())) {
    fs::create_directories(root / ".kest/quillmark"); // where the baseline lives
    put("config/.env", kEnvText);
    put("src/app.py", "x = 1\n");

    const fs::path index = m_store / "quillmark.db";
    {
        auto conn = must(storage::Connection::open(index, storage::OpenMode::ReadWriteCreate), "open index");
        must(storage::pragma::open_storage_connection(conn), "index pragmas");
        must(storage::schema::apply_migrations(conn), "migrate index");
    }
    m_writer.emplace(must(storage::writer::spawn_writer(index, 50, 256), "spawn writer"));
    m_reader.emplace(must(storage::Connection::open(index, storage::OpenMode::ReadWrite), "open reader"));
    must(m_reader->execute_batch("PRAGMA busy_timeout = 5000;"), "reader pragmas");
}

SecretStageFixture::~SecretStageFixture() {
    if (!m_writer) return;
    m_writer->sender = storage::writer::WriterSender(nullptr);
    (void)m_writer->join_handle.join();
}

void SecretStageFixture::put(const std::string& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    quillmark::testing::write_file(root / relative, content);
}

std::vector<fs::path> SecretStageFixture::source_files() const {
    std::vector<fs::path> files;
    for (const std::string& relative : sources) files.push_back(root / relative);
    return files;
}

SecretStage SecretStageFixture::scan(secrets::SecretOverrideMode mode, const secrets::SecretScanOptions& options) {
    return must(run_secret_stage(root, source_files(), mode, silent_io(), options), "secret stage");
}

secrets::SecretStoreContext SecretStageFixture::context(const std::string& run_id) const {
    return secrets::SecretStoreContext{root, run_id, "2026-03-01T00:00:00.000Z", "abc123", "1.2.0"};
}

SecretStage SecretStageFixture::stored_run(const std::string& run_id, secrets::SecretOverrideMode mode) {
    SecretStage stage = scan(mode);
    begin(run_id);
    if (auto failure = persist_secret_stage_findings(stage, writer(), context(run_id)))
        throw std::runtime_error(*failure);
    commit(run_id);
    return stage;
}

void SecretStageFixture::begin(const std::string& run_id) {
    ok(storage::writer::cmd::BeginRun{run_id, "2026-03-01T00:00:00.000Z", "{}", std::nullopt});
}

void SecretStageFixture::commit(const std::string& run_id) {
    ok(storage::writer::cmd::CommitRun{run_id, storage::writer::RunStatus::Completed, "2026-03-01T00:01:00.000Z", "{}"});
}

storage::writer::cmd::InsertEntity SecretStageFixture::entity(const std::string& id, const std::string& relative,
                                                              const std::string& properties) const {
    storage::writer::cmd::InsertEntity c;
    const auto first = id.find(':');
    const auto second = id.find(':', first + 1);
    c.entity.id = id;
    c.entity.plugin_id = id.substr(0, first);
    c.entity.kind = id.substr(first + 1, second - first - 1);
    c.entity.name = id.substr(second + 1);
    c.entity.short_name = c.entity.name;
    c.entity.source_file_path = (root / relative).string();
    c.entity.properties = properties;
    c.created_at = "2026-03-01T00:00:00.000Z";
    c.updated_at = c.created_at;
    return c;
}

std::int64_t SecretStageFixture::count(const std::string& sql) { return must(m_reader->query_int64(sql), "count"); }

std::string SecretStageFixture::text(const std::string& sql) { return must(m_reader->query_text(sql), "text"); }

} // namespace quillmark::analyze::testing
