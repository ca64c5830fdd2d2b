// Helpers for the secret-stage tests: a project whose config/.env holds an access key beside a
// clean source file, a migrated index with a running writer, and reads of what it committed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyze/secret_stage.h"
#include "storage/sqlite.h"
#include "storage/writer.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::testing {

inline const std::string kAccessKey = "AKIAIOSFODNN7EXAMPLE";
inline const std::string kEnvText = "A=1\nB=2\nAWS=" + kAccessKey + "\n"; // the key on line 3

// No terminal, nothing written: an interactive override is refused without a prompt.
secrets::ConfirmationIo silent_io();

class SecretStageFixture : public ::testing::Test {
protected:
    SecretStageFixture();
    ~SecretStageFixture() override;

    void put(const std::string& relative, const std::string& content);
    std::vector<std::filesystem::path> source_files() const; // the source walk's files
    SecretStage scan(secrets::SecretOverrideMode mode = secrets::SecretOverrideMode::Disallowed,
                     const secrets::SecretScanOptions& options = {});
    secrets::SecretStoreContext context(const std::string& run_id) const;

    // BeginRun, the scan, the findings stored, CommitRun; the stage as the run left it.
    SecretStage stored_run(const std::string& run_id,
                           secrets::SecretOverrideMode mode = secrets::SecretOverrideMode::Disallowed);

    storage::writer::WriterSender& writer() { return m_writer->sender; }
    // Sends and insists on success.
    template <class C>
    auto ok(C command) {
        auto result = writer().request(std::move(command));
        if (!result.ok()) throw std::runtime_error(std::string(C::kName) + ": " + result.error().joined());
        if constexpr (!std::is_void_v<typename C::Reply>) return std::move(result).value();
    }
    void begin(const std::string& run_id);
    void commit(const std::string& run_id);
    // An entity of `id` ("plugin:kind:name") on the file at `relative`.
    storage::writer::cmd::InsertEntity entity(const std::string& id, const std::string& relative,
                                              const std::string& properties = "{}") const;

    std::int64_t count(const std::string& sql);
    std::string text(const std::string& sql);

    quillmark::testing::TempDir m_project;
    std::filesystem::path root; // canonical
    std::vector<std::string> sources{"src/app.py"};

private:
    quillmark::testing::TempDir m_store;
    std::optional<storage::writer::WriterHandle> m_writer;
    std::optional<storage::Connection> m_reader;
};

} // namespace quillmark::analyze::testing
