// Helpers for the secret-stage tests: a project whose config/.env holds an access key beside a
// clean source file, and the shared migrated index with a running writer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyze/secrets/secret_stage.h"
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::testing {

inline const std::string kAccessKey = "AKIAIOSFODNN7EXAMPLE";
inline const std::string kEnvText = "A=1\nB=2\nAWS=" + kAccessKey + "\n"; // the key on line 3

// No terminal, nothing written: an interactive override is refused without a prompt.
quillmark::secrets::ConfirmationIo silent_io();

class SecretStageFixture : public ::testing::Test, public quillmark::testing::IndexWriter {
protected:
    SecretStageFixture();

    void put(const std::string& relative, const std::string& content);
    std::vector<std::filesystem::path> source_files() const; // the source walk's files
    secrets::SecretStage scan(quillmark::secrets::SecretOverrideMode mode = quillmark::secrets::SecretOverrideMode::Disallowed,
                     const quillmark::secrets::SecretScanOptions& options = {});
    quillmark::secrets::SecretStoreContext context(const std::string& run_id) const;

    // BeginRun, the scan, the findings stored, CommitRun; the stage as the run left it.
    secrets::SecretStage stored_run(const std::string& run_id,
                           quillmark::secrets::SecretOverrideMode mode = quillmark::secrets::SecretOverrideMode::Disallowed);

    void begin(const std::string& run_id);
    void commit(const std::string& run_id);
    // An entity of `id` ("plugin:kind:name") on the file at `relative`.
    storage::writer::cmd::InsertEntity entity(const std::string& id, const std::string& relative,
                                              const std::string& properties = "{}") const;

    quillmark::testing::TempDir m_project;
    std::filesystem::path root; // canonical
    std::vector<std::string> sources{"src/app.py"};
};

} // namespace quillmark::analyze::testing
