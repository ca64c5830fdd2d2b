// Identity-pass test helpers.
#include "analyze/support/sei_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "base/hash.h"
#include "base/process.h"
#include "storage/pragma.h"
#include "storage/schema/migrate.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;
namespace cmd = storage::writer::cmd;

constexpr const char* kStamp = "2026-01-01T00:00:00.000Z";

template <class T>
T must(base::Result<T> result, const std::string& what) {
    if (!result.ok()) throw std::runtime_error(what + ": " + result.error().joined());
    return std::move(result).value();
}

void must(base::Result<void> result, const std::string& what) {
    if (!result.ok()) throw std::runtime_error(what + ": " + result.error().joined());
}

std::string digest(const std::string& text) {
    base::Blake3Hasher hasher;
    hasher.update(text);
    return hasher.hex();
}

cmd::InsertEntity insert_command(const RunEntity& e) {
    cmd::InsertEntity c;
    const auto first = e.id.find(':');
    const auto second = e.id.find(':', first + 1);
    c.entity.id = e.id;
    c.entity.plugin_id = e.id.substr(0, first);
    c.entity.kind = e.id.substr(first + 1, second - first - 1);
    c.entity.name = e.id.substr(second + 1);
    c.entity.short_name = c.entity.name;
    c.entity.source_file_path = e.file;
    c.entity.properties = e.properties;
    c.entity.content_hash = e.body_hash;
    c.created_at = kStamp;
    c.updated_at = kStamp;
    return c;
}

} // namespace

std::vector<RunEntity> python_file(const std::string& relative, const std::vector<std::string>& functions,
                                   const std::string& salt) {
    std::string module = relative.substr(0, relative.size() - 3);
    for (char& c : module)
        if (c == '/') c = '.';
    std::vector<RunEntity> out;
    out.push_back(RunEntity{"core:file:" + relative, relative, digest("file " + salt), std::nullopt});
    out.push_back(RunEntity{"python:module:" + module, relative, digest("module " + salt), std::nullopt});
    for (const std::string& f : functions)
        out.push_back(RunEntity{"python:function:" + module + "." + f, relative, digest("def " + f + salt),
                                "def " + f + "()"});
    return out;
}

SeiFixture::SeiFixture() : root(fs::canonical(m_project.path())), index(m_store / "quillmark.db") {
    {
        auto conn = must(storage::Connection::open(index, storage::OpenMode::ReadWriteCreate), "open index");
        must(storage::pragma::open_storage_connection(conn), "index pragmas");
        must(storage::schema::apply_migrations(conn), "migrate index");
    }
    m_writer.emplace(must(storage::writer::spawn_writer(index, 50, 256), "spawn writer"));
    m_reader.emplace(must(storage::Connection::open(index, storage::OpenMode::ReadWrite), "open reader"));
    must(m_reader->execute_batch("PRAGMA busy_timeout = 5000;"), "reader pragmas");
}

SeiFixture::~SeiFixture() {
    stop_writer();
    for (auto it = m_saved_env.rbegin(); it != m_saved_env.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void SeiFixture::stop_writer() {
    if (!m_writer) return;
    m_writer->sender = storage::writer::WriterSender(nullptr);
    (void)m_writer->join_handle.join();
    m_writer.reset();
}

std::vector<SeiInput> SeiFixture::committed_run(const std::string& run_id, const std::vector<RunEntity>& entities) {
    auto& w = m_writer->sender;
    must(w.request(cmd::BeginRun{run_id, kStamp, "{}", std::nullopt}), "BeginRun");
    std::vector<SeiInput> inputs;
    for (const RunEntity& e : entities) {
        must(w.request(insert_command(e)), "InsertEntity " + e.id);
        inputs.push_back(SeiInput{e.id, e.body_hash, e.signature});
    }
    must(w.request(cmd::CommitRun{run_id, storage::writer::RunStatus::Completed, kStamp, "{}"}), "CommitRun");
    return inputs;
}

base::Result<SeiMintSummary> SeiFixture::mint(const std::string& run_id, std::vector<SeiInput> inputs,
                                              std::vector<std::string> unchanged) {
    SeiMintInputs in;
    in.inputs = std::move(inputs);
    in.index_path = index;
    in.project_root = root;
    in.run_id = run_id;
    in.unchanged_file_locators = std::move(unchanged);
    return run_sei_mint_pass(std::move(in), writer());
}

PostCommitInputs SeiFixture::post_commit_inputs(const std::string& run_id, std::vector<SeiInput> inputs) {
    PostCommitInputs in;
    in.run_id = run_id;
    in.project_root = root;
    in.index_path = index;
    in.sei_inputs = std::move(inputs);
    return in;
}

void SeiFixture::git_init() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM"}) {
        const char* old = std::getenv(name);
        m_saved_env.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", m_home.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_home.path() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    git({"init", "-q"});
}

void SeiFixture::git(const std::vector<std::string>& args) {
    base::ProcessSpec spec("git");
    spec.arg("-c").arg("user.name=t").arg("-c").arg("user.email=t@example.invalid").arg("-C").arg(root.string());
    for (const std::string& a : args) spec.arg(a);
    auto out = must(base::run_capture(spec, ""), "git");
    if (!out.status.success()) throw std::runtime_error("git failed: " + out.stderr_bytes);
}

void SeiFixture::put(const std::string& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    quillmark::testing::write_file(root / relative, content);
}

std::int64_t SeiFixture::count(const std::string& sql) { return must(m_reader->query_int64(sql), sql); }

std::vector<std::string> SeiFixture::column(const std::string& sql) {
    auto stmt = must(m_reader->prepare(sql), sql);
    std::vector<std::string> out;
    while (must(stmt.step(), sql)) out.push_back(must(stmt.column_opt_text(0), sql).value_or("NULL"));
    return out;
}

} // namespace quillmark::analyze::testing
