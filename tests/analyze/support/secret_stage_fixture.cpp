// Secret-stage test helpers.
#include "analyze/support/secret_stage_fixture.h"

#include "support/must.h"

namespace quillmark::analyze::testing {

namespace fs = std::filesystem;

// Sets up a small project with an env file and a source file, runs the secret stage over it and
// can store the findings in the index. scan runs the stage alone, while stored_run wraps
// persisting its findings in a begin and commit with the same run id. Confirmation is answered by
// callbacks that print nothing, decline and supply no input, so a scan doesn't wait for a person.
// Times and versions are constants, which keeps stored rows repeatable.
quillmark::secrets::ConfirmationIo silent_io() {
    return quillmark::secrets::ConfirmationIo{[](std::string_view) {}, [] {}, [] { return false; }, [] { return std::nullopt; }};
}

SecretStageFixture::SecretStageFixture() : root(fs::canonical(m_project.path())) {
    fs::create_directories(root / ".kest/quillmark"); // where the baseline lives
    put("config/.env", kEnvText);
    put("src/app.py", "x = 1\n");
}

void SecretStageFixture::put(const std::string& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    quillmark::testing::write_file(root / relative, content);
}

std::vector<fs::path> SecretStageFixture::source_files() const {
    std::vector<fs::path> files;
    // sources holds paths relative to the root. A file added with put is scanned only if it is
    // listed there too.
    for (const std::string& relative : sources) files.push_back(root / relative);
    return files;
}

secrets::SecretStage SecretStageFixture::scan(quillmark::secrets::SecretOverrideMode mode, const quillmark::secrets::SecretScanOptions& options) {
    return quillmark::testing::must(secrets::run_secret_stage(root, source_files(), mode, silent_io(), options), "secret stage");
}

quillmark::secrets::SecretStoreContext SecretStageFixture::context(const std::string& run_id) const {
    // Uses the same run id as begin, so the findings belong to the open run.
    return quillmark::secrets::SecretStoreContext{root, run_id, "2026-03-01T00:00:00.000Z", "abc123", "1.2.0"};
}

secrets::SecretStage SecretStageFixture::stored_run(const std::string& run_id, quillmark::secrets::SecretOverrideMode mode) {
    // The scan runs before the run is opened, so a scan that fails leaves no run behind.
    secrets::SecretStage stage = scan(mode);
    begin(run_id);
    // A returned value is an error message. Throwing here skips the commit, so the run isn't
    // marked completed.
    if (auto failure = secrets::persist_secret_stage_findings(stage, writer(), context(run_id)))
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
    storage::writer::cmd::InsertEntity c = quillmark::testing::entity_command(id, "2026-03-01T00:00:00.000Z");
    // Stored as an absolute path below the root, the same form source_files() produces. The
    // command is just built here; the caller has to send it.
    c.entity.source_file_path = (root / relative).string();
    c.entity.properties = properties;
    return c;
}

} // namespace quillmark::analyze::testing
