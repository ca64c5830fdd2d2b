// Where the run's secret findings attach and how they are stored: anchors from streamed and
// unchanged files, the verdict of unchanged files, and the findings before the commit.
#include "analyze/secrets/secret_stage.h"

#include <algorithm>

#include <fmt/format.h>

#include "analyze/log_target.h"
#include "base/log/log.h"
#include "secrets/findings/anchor_index.h"
#include "secrets/scan/scan_paths.h"

namespace quillmark::analyze::secrets {

void note_batch_anchors(SecretStage& stage, std::span<const storage::EntityRecord> entities) {
    quillmark::secrets::build_canonical_anchor_index(stage.outcome.anchors, entities);
}

std::vector<storage::EntityRecord> batch_anchor_picks(const plugins::FileBatch& batch) {
    // Only the first entity and the last module entity of each source path can end up as its
    // anchor; handing over just those, in batch order, gives the index the same entries while
    // looking each path up once or twice instead of once per entity.
    struct Picks {
        std::size_t first = 0;
        std::optional<std::size_t> last_module;
    };
    std::unordered_map<std::string_view, Picks> by_path;
    for (std::size_t i = 0; i < batch.entities.size(); ++i) {
        const storage::EntityRecord& entity = batch.entities[i].record.entity;
        if (!entity.source_file_path) continue;
        Picks& picks = by_path.try_emplace(*entity.source_file_path, Picks{i, std::nullopt}).first->second;
        if (entity.kind == "module") picks.last_module = i;
    }
    std::vector<std::size_t> picked;
    for (const auto& [path, picks] : by_path) {
        picked.push_back(picks.first);
        if (picks.last_module && *picks.last_module != picks.first) picked.push_back(*picks.last_module);
    }
    std::sort(picked.begin(), picked.end());
    std::vector<storage::EntityRecord> anchors;
    anchors.reserve(picked.size());
    for (std::size_t i : picked) {
        const storage::EntityRecord& entity = batch.entities[i].record.entity;
        storage::EntityRecord anchor;
        anchor.id = entity.id;
        anchor.kind = entity.kind;
        anchor.source_file_path = entity.source_file_path;
        anchors.push_back(std::move(anchor));
    }
    return anchors;
}

void register_skipped_file_anchor(SecretStage& stage, const std::filesystem::path& canonical,
                                  const std::filesystem::path& walked,
                                  const std::unordered_map<std::string, std::string>& candidates) {
    auto found = candidates.find(quillmark::secrets::path_text(canonical));
    if (found == candidates.end()) found = candidates.find(quillmark::secrets::path_text(walked));
    if (found == candidates.end()) return;
    stage.outcome.anchors.try_emplace(canonical, found->second);
}

std::optional<SentFileVerdict> send_skipped_file_verdict(const SecretStage& stage, storage::writer::WriterSender& writer,
                                                         const storage::writer::CommandGroup& group,
                                                         const std::filesystem::path& canonical) {
    const plugin::records::FlaggedPaths& flagged = *stage.briefing.flagged;
    auto block = flagged.find(canonical);
    // A file the scan opened but could not cover (over the size bound) is not among the scanned
    // paths; its verdict, "unscanned_source", is applied all the same, so that no earlier
    // verdict lets its text into briefings.
    if (block == flagged.end() && stage.outcome.scanned->count(canonical) == 0) return std::nullopt;

    std::string file = quillmark::secrets::path_text(canonical);
    storage::writer::cmd::ReconcileBriefingBlockForSourceFile command;
    command.source_file_path = file;
    if (block != flagged.end()) command.briefing_blocked = std::string(plugin::records::briefing_reason_text(block->second));
    return SentFileVerdict{std::move(file), writer.send_in_group(std::move(command), group)};
}

std::optional<std::string> settle_skipped_file_verdict(SentFileVerdict& sent, std::string_view run_id,
                                                       std::string_view plugin_id) {
    auto updated = sent.reply.wait();
    if (!updated.ok()) {
        const std::string error = updated.error().joined();
        base::log::error(kTarget, "briefing_blocked reconciliation for skipped file failed",
                         {{"run_id", std::string(run_id)}, {"file", sent.file}, {"error", error}});
        return fmt::format("briefing_blocked reconciliation failed for {}: {}", sent.file, error);
    }
    if (*updated > 0)
        base::log::debug(kTarget, "reconciled briefing_blocked on skipped file to current secret-scan verdict",
                         {{"plugin_id", std::string(plugin_id)}, {"file", sent.file}, {"updated", std::to_string(*updated)}});
    return std::nullopt;
}

std::optional<std::string> persist_secret_stage_findings(SecretStage& stage, storage::writer::WriterSender& writer,
                                                         const quillmark::secrets::SecretStoreContext& context) {
    auto stored = quillmark::secrets::persist_secret_findings(stage.outcome, writer, context);
    if (stored.ok()) return std::nullopt;
    const std::string error = stored.error().joined();
    base::log::error(kTarget, "secret finding persistence failed", {{"run_id", context.run_id}, {"error", error}});
    return fmt::format("secret finding persistence failed: {}", error);
}

} // namespace quillmark::analyze::secrets
