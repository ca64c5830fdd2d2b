// The secret-scan stage of the run: the file walk, the scan, and the sets the plug-in hosts read.
#include "analyze/secrets/secret_stage.h"

#include <variant>

#include "analyze/log_target.h"
#include "base/log/log.h"
#include "secrets/scan/sidecar_walk.h"

namespace quillmark::analyze::secrets {

namespace {

// Any block other than SecretPresent becomes UnscannedSource, so a flagged path keeps a reason
// whatever its block is.
plugin::records::BriefingReason host_reason(quillmark::secrets::BriefingBlock block) {
    return block == quillmark::secrets::BriefingBlock::SecretPresent ? plugin::records::BriefingReason::SecretPresent
                                                          : plugin::records::BriefingReason::UnscannedSource;
}

BriefingSets briefing_sets(const quillmark::secrets::SecretScanOutcome& outcome) {
    auto flagged = std::make_shared<plugin::records::FlaggedPaths>();
    // Held in a local so that the shared map outlives the loop over it.
    const auto blocked = quillmark::secrets::share_scan_outcome(outcome);
    for (const auto& [path, block] : *blocked) flagged->try_emplace(path, host_reason(block));
    // Copied into a set of its own, which the hosts can share without depending on the lifetime of
    // the outcome.
    auto scanned = std::make_shared<plugin::records::ScannedPaths>(outcome.scanned->begin(), outcome.scanned->end());
    return BriefingSets{std::move(flagged), std::move(scanned)};
}

} // namespace

std::string SecretOverrideRefused::message() const {
    std::string line = quillmark::secrets::override_refusal_line();
    // Drops one newline at most, so the message fits into a log or error line that adds its own
    // ending.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Walks the files, scans them and packs the outcome with the sets derived from it. A refused
// override comes back as a typed error, which the caller can tell from a failed scan.
base::Result<SecretStage> run_secret_stage(const std::filesystem::path& project_root,
                                           const std::vector<std::filesystem::path>& source_files,
                                           quillmark::secrets::SecretOverrideMode mode, const quillmark::secrets::ConfirmationIo& io,
                                           const quillmark::secrets::SecretScanOptions& options) {
    quillmark::secrets::SidecarWalk walk = quillmark::secrets::walk_sidecar_files_canonical(project_root, source_files);
    base::log::info(kTarget, "secret scan file walk complete",
                    {{"file_count", std::to_string(walk.files.size())},
                     {"sidecar_walk_skipped", std::to_string(walk.skipped)}});

    quillmark::secrets::SecretScanPass pass = QM_TRY(quillmark::secrets::run_secret_scan(project_root, walk.files, mode, io, options));
    // Must come before the std::get below, which throws when the pass holds the refusal instead of
    // an outcome.
    if (std::holds_alternative<quillmark::secrets::OverrideRefused>(pass)) return base::Error::typed(SecretOverrideRefused{});

    SecretStage stage;
    stage.outcome = std::get<quillmark::secrets::SecretScanOutcome>(std::move(pass));
    stage.sidecar_walk_skipped = walk.skipped;
    // Reads `stage.outcome`, so it has to follow the move that fills it.
    stage.briefing = briefing_sets(stage.outcome);
    return stage;
}

void record_secret_override_stats(const SecretStage& stage, base::Json& stats) {
    quillmark::secrets::record_override_stats(stage.outcome, stats);
}

} // namespace quillmark::analyze::secrets
