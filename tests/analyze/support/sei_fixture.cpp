// Identity-pass test helpers.
#include "analyze/support/sei_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include "base/ids/hash.h"
#include "base/process/process.h"
#include "support/must.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;
namespace cmd = storage::writer::cmd;

constexpr const char* kSeiStamp = "2026-01-01T00:00:00.000Z";

std::string digest(const std::string& text) {
    base::Blake3Hasher hasher;
    hasher.update(text);
    return hasher.hex();
}

cmd::InsertEntity insert_command(const RunEntity& e) {
    cmd::InsertEntity c = quillmark::testing::entity_command(e.id, kSeiStamp);
    c.entity.source_file_path = e.file;
    c.entity.properties = e.properties;
    c.entity.content_hash = e.body_hash;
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

SeiFixture::SeiFixture() : root(fs::canonical(m_project.path())) {}

SeiFixture::~SeiFixture() {
    for (auto it = m_saved_env.rbegin(); it != m_saved_env.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

std::vector<identity::SeiInput> SeiFixture::committed_run(const std::string& run_id, const std::vector<RunEntity>& entities) {
    ok(cmd::BeginRun{run_id, kSeiStamp, "{}", std::nullopt});
    std::vector<identity::SeiInput> inputs;
    for (const RunEntity& e : entities) {
        ok(insert_command(e));
        inputs.push_back(identity::SeiInput{e.id, e.body_hash, e.signature});
    }
    ok(cmd::CommitRun{run_id, storage::writer::RunStatus::Completed, kSeiStamp, "{}"});
    return inputs;
}

base::Result<identity::SeiMintSummary> SeiFixture::mint(const std::string& run_id, std::vector<identity::SeiInput> inputs,
                                              std::vector<std::string> unchanged) {
    identity::SeiMintInputs in;
    in.inputs = std::move(inputs);
    in.index_path = index_path();
    in.project_root = root;
    in.run_id = run_id;
    in.unchanged_file_locators = std::move(unchanged);
    return identity::run_sei_mint_pass(std::move(in), writer());
}

post_commit::PostCommitInputs SeiFixture::post_commit_inputs(const std::string& run_id, std::vector<identity::SeiInput> inputs) {
    post_commit::PostCommitInputs in;
    in.run_id = run_id;
    in.project_root = root;
    in.index_path = index_path();
    in.identities = inputs;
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
    auto out = quillmark::testing::must(base::run_capture(spec, ""), "git");
    if (!out.status.success()) throw std::runtime_error("git failed: " + out.stderr_bytes);
}

void SeiFixture::put(const std::string& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    quillmark::testing::write_file(root / relative, content);
}

} // namespace quillmark::analyze::testing
