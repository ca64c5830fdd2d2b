// Where the run's secret findings attach and how they are stored: anchors from streamed and
// unchanged files, the verdict of unchanged files, and the findings before the commit.
#include "analyze/secret_stage.h"

#include <fmt/format.h>

#include "base/log.h"
#include "secrets/anchor_index.h"
#include "secrets/scan_paths.h"

namespace quillmark::analyze {
namespace {

constexpr const char* kTarget = "quillmark::analyze";

} // namespace

void note_batch_anchors(SecretStage& stage, std::span<const storage::EntityRecord> entities) {
    secrets::build_anchor_index(stage.outcome.anchors, entities);
}

void register_skipped_file_anchor(SecretStage& stage, const std::filesystem::path& canonical,
                                  const std::filesystem::path& walked,
                                  const std::unordered_map<std::string, std::string>& candidates) {
    auto found = candidates.find(secrets::path_text(canonical));
    if (found == candidates.end()) found = candidates.find(secrets::path_text(walked));
    if (found == candidates.end()) return;
    stage.outcome.anchors.try_emplace(canonical, found->second);
}

std::optional<std::string> reconcile_skipped_file_verdict(const SecretStage& stage,
                                                          storage::writer::WriterSender& writer,
                                                          std::string_view run_id, std::string_view plugin_id,
                                                          const std::filesystem::path& canonical) {
    const plugin::host::FlaggedPaths& flagged = *stage.briefing.flagged;
    auto block = flagged.find(canonical);
    // A file the scan opened but could not cover (over the size bound) is not among the scanned
    // paths; its verdict, "unscanned_source", is applied all the same, so that no earlier
    // verdict lets its text into briefings.
    if (block == flagged.end() && stage.outcome.scanned->count(canonical) == 0) return std::nullopt;

    const std::string file = secrets::path_text(canonical);
    storage::writer::cmd::ReconcileBriefingBlockForSourceFile command;
    command.source_file_path = file;
    if (block != flagged.end()) command.briefing_blocked = std::string(plugin::host::briefing_reason_text(block->second));
    auto updated = writer.request(std::move(command));
    if (!updated.ok()) {
        const std::string error = updated.error().joined();
        base::log::error(kTarget, "briefing_blocked reconciliation for skipped file failed",
                         {{"run_id", std::string(run_id)}, {"file", file}, {"error", error}});
        return fmt::format("briefing_blocked reconciliation failed for {}: {}", file, error);
    }
    if (*updated > 0)
        base::log::debug(kTarget, "reconciled briefing_blocked on skipped file to current secret-scan verdict",
                         {{"plugin_id", std::string(plugin_id)}, {"file", file}, {"updated", std::to_string(*updated)}});
    return std::nullopt;
}

std::optional<std::string> persist_secret_stage_findings(SecretStage& stage, storage::writer::WriterSender& writer,
                                                         const secrets::SecretStoreContext& context) {
    auto stored = secrets::persist_secret_findings(stage.outcome, writer, context);
    if (stored.ok()) return std::nullopt;
    const std::string error = stored.error().joined();
    base::log::error(kTarget, "secret finding persistence failed", {{"run_id", context.run_id}, {"error", error}});
    return fmt::format("secret finding persistence failed: {}", error);
}

} // namespace quillmark::analyze
