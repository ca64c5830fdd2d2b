// The state of one analyze run that lives as long as the run: where the project and its index
// are, the held lock, writer and read connection, the run's identity, the walk, the secret stage
// and the failure state. What one phase hands the next goes as that phase's input and result
// (plugin_loop.h, TailOutcome).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze/progress/progress.h"
#include "analyze/run/run_lock.h"
#include "analyze/run/run_options.h"
#include "analyze/secrets/secret_stage.h"
#include "base/json/json.h"
#include "config/analyze/analyze_config.h"
#include "config/mcp_config/mcp_config.h"
#include "storage/sqlite/sqlite.h"
#include "storage/writer/writer.h"

namespace quillmark::analyze::run {

inline constexpr const char* kRunTarget = "quillmark::analyze";

// None, soft (plug-in crashes only) or hard. A hard reason replaces whatever was recorded; a
// soft one is recorded only while the state is none.
class FailureState {
public:
    enum class Kind { None, Soft, Hard };

    void set_hard(std::string reason) {
        m_kind = Kind::Hard;
        m_reason = std::move(reason);
    }
    void set_soft(std::string reason) {
        if (m_kind != Kind::None) return;
        m_kind = Kind::Soft;
        m_reason = std::move(reason);
    }
    Kind kind() const { return m_kind; }
    bool none() const { return m_kind == Kind::None; }
    bool hard() const { return m_kind == Kind::Hard; }
    bool soft() const { return m_kind == Kind::Soft; }
    const std::string& reason() const { return m_reason; }

private:
    Kind m_kind = Kind::None;
    std::string m_reason;
};

// What the run keeps of the source walk past the plug-in loop (the walked files themselves go
// to the secret scan and then to the loop, which frees them).
struct WalkSummary {
    std::uint64_t skipped = 0;                // unreadable entries
    std::vector<std::string> samples;         // the first 10 skip texts
    std::uint64_t omitted = 0;                // skipped - samples
};

inline constexpr std::size_t kWalkSampleLimit = 10;

struct RunContext {
    AnalyzeOptions options;

    // Declared first so that it is released last, after the writer has been joined.
    AnalyzeLock lock;

    std::filesystem::path project_root; // canonical
    std::filesystem::path store_dir;
    std::filesystem::path database_path;

    config::AnalyzeConfig settings;
    std::string settings_json;

    // Present from the writer's start; its destruction closes the channel and joins the actor.
    std::optional<storage::writer::WriterHandle> writer;
    // The run's one connection for what it reads of its own index, opened read-only once the
    // writer is up (see start_run) and closed before the writer is joined; declared after the
    // writer, so that on any way out it closes first. An error when it could not be opened: each
    // read then reacts as to an index it cannot read.
    storage::Result<storage::Connection> reader = base::Error("the run's read connection is not open");

    std::string run_id;
    bool resumed = false;
    std::string started_at;
    std::optional<std::string> analyzed_commit;
    std::optional<std::string> previous_analyzed_commit;

    progress::SharedProgress progress;

    WalkSummary walk;
    // Present from the secret scan on (every run that reaches the plug-in loop has one).
    std::optional<secrets::SecretStage> secret;
    // The project's entity the run's findings hang on when no file of it is theirs.
    std::string project_anchor_id;
    FailureState failure;

    // The quillmark.yaml settings of the tracker hand-over, read on first use.
    std::optional<config::McpConfig> emission_config;

    storage::writer::WriterSender& sender() { return writer->sender; }
};

} // namespace quillmark::analyze::run
