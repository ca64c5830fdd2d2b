// Helpers for the identity-pass tests: a project directory (optionally a git repository with
// HOME and XDG_CONFIG_HOME pointed at empty temporary directories), the shared migrated index
// with a running writer, and runs filled the way the plug-in loop fills them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analyze/identity/sei_mint_pass.h"
#include "analyze/post_commit/post_commit_passes.h"
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::testing {

// One entity a run inserts: its id, the file it lives in, its content hash and signature.
struct RunEntity {
    std::string id;
    std::optional<std::string> file; // project-relative
    std::optional<std::string> body_hash;
    std::optional<std::string> signature;
    std::string properties = "{}";
};

// The core file entity, the module and the given functions of a Python file, hashes derived
// from `salt` so that an unchanged salt means an unchanged body.
std::vector<RunEntity> python_file(const std::string& relative, const std::vector<std::string>& functions,
                                   const std::string& salt = "v1");

class SeiFixture : public ::testing::Test, public quillmark::testing::IndexWriter {
protected:
    SeiFixture();
    ~SeiFixture() override;

    // BeginRun, one InsertEntity per entity, CommitRun: what a completed run leaves for the
    // post-commit passes, with its SEI inputs in insertion order.
    std::vector<identity::SeiInput> committed_run(const std::string& run_id, const std::vector<RunEntity>& entities);
    // The mint pass over `inputs` as the run after `committed_run` calls it.
    base::Result<identity::SeiMintSummary> mint(const std::string& run_id, std::vector<identity::SeiInput> inputs,
                                      std::vector<std::string> unchanged = {});
    post_commit::PostCommitInputs post_commit_inputs(const std::string& run_id, std::vector<identity::SeiInput> inputs);

    // A git repository in the project, with the user's and the system's settings kept out.
    void git_init();
    void git(const std::vector<std::string>& args);
    void put(const std::string& relative, const std::string& content);

private:
    // Declared before `root`, which is built from the project directory.
    quillmark::testing::TempDir m_project;
    quillmark::testing::TempDir m_home;

protected:
    std::filesystem::path root; // canonical

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved_env;
};

} // namespace quillmark::analyze::testing
