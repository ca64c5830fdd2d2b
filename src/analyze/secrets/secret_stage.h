// The analyze run's use of the pre-ingest secret scan: the scan before any plug-in reads a file,
// the briefing sets handed to the plug-in hosts, the anchors secret findings attach to, the
// findings stored before the commit, the override statistics and the sweep after the commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "base/errors/result.h"
#include "base/json/json.h"
#include "plugin/records/briefing.h"
#include "secrets/findings/finding_store.h"
#include "secrets/scan/override_confirm.h"
#include "secrets/scan/override_mode.h"
#include "secrets/scan/scan_pass.h"
#include "storage/records.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::secrets {

// The operator did not confirm an interactive override. The listing and the refusal line are
// already on standard error; the run releases what it holds (the lock first) and the command
// ends with exit_status() without printing an error chain.
struct SecretOverrideRefused {
    std::string message() const;
    static constexpr int exit_status() { return quillmark::secrets::kOverrideRefusedStatus; }
};

// What the plug-in hosts read while plug-ins run: the blocked files with their reason and the
// paths the scan covered, both canonical and immutable, shared by every host of the run. Empty,
// nothing counts as scanned, so every entity would be withheld as an unscanned source.
struct BriefingSets {
    std::shared_ptr<const plugin::records::FlaggedPaths> flagged = std::make_shared<const plugin::records::FlaggedPaths>();
    std::shared_ptr<const plugin::records::ScannedPaths> scanned = std::make_shared<const plugin::records::ScannedPaths>();
};

// The run's secret-scan state, owned by the run from the scan until the end of the run.
struct SecretStage {
    quillmark::secrets::SecretScanOutcome outcome; // its anchor index grows while the run streams entities
    std::uint64_t sidecar_walk_skipped = 0; // unreadable tree entries of the dotenv walk
    BriefingSets briefing;
};

// The secret-scan file walk over `source_files` (the source walk's files, canonical) and the scan under
// `mode`. Every file is read once, up to quillmark::secrets::kMaxScanFileBytes (32 MiB); a larger file is
// not scanned and its entities are withheld as "unscanned_source". Scan errors come back
// unchanged; a refused interactive override comes back as a SecretOverrideRefused error.
base::Result<SecretStage> run_secret_stage(const std::filesystem::path& project_root,
                                           const std::vector<std::filesystem::path>& source_files,
                                           quillmark::secrets::SecretOverrideMode mode,
                                           const quillmark::secrets::ConfirmationIo& io = quillmark::secrets::standard_confirmation_io(),
                                           const quillmark::secrets::SecretScanOptions& options = {});

// The entities of one streamed file batch, in order, as anchors for the findings of their files:
// a file's module entity (the last one) wins, else its first entity stays. Their source paths
// are canonical, as the plug-in host and the jail open proved them, and are not resolved again.
void note_batch_anchors(SecretStage& stage, std::span<const storage::EntityRecord> entities);
// The entities of a plug-in's file batch that can become anchors (each path's first entity and
// its last module entity), in batch order, carrying only id, kind and source path: noting them
// gives the index the entries the whole batch would.
std::vector<storage::EntityRecord> batch_anchor_picks(const plugins::FileBatch& batch);

// An unchanged file's stored entity as its anchor, when the file has none yet. `candidates` is
// the incremental snapshot's anchor-candidate map (source path text -> entity id), looked up by
// the canonical path first, then by the walked path.
void register_skipped_file_anchor(SecretStage& stage, const std::filesystem::path& canonical,
                                  const std::filesystem::path& walked,
                                  const std::unordered_map<std::string, std::string>& candidates);

// Brings an unchanged file's `briefing_blocked` marks to this run's verdict, when the scan
// covered the file, in two steps so that the verdicts of many unchanged files go to the writer
// as one group without a round trip each: the command sent (nothing when the file needs none) ...
struct SentFileVerdict {
    std::string file;
    storage::writer::PendingReply<std::uint64_t> reply;
};
std::optional<SentFileVerdict> send_skipped_file_verdict(const SecretStage& stage, storage::writer::WriterSender& writer,
                                                         const storage::writer::CommandGroup& group,
                                                         const std::filesystem::path& canonical);
// ... and its reply read: nothing, or the hard-failure reason "briefing_blocked reconciliation
// failed for {}: {}" after the ERROR event.
std::optional<std::string> settle_skipped_file_verdict(SentFileVerdict& sent, std::string_view run_id,
                                                       std::string_view plugin_id);

// Before the commit: the anchor entities the findings need, then the findings. Nothing, or the
// hard-failure reason "secret finding persistence failed: {chain}" after the ERROR event.
std::optional<std::string> persist_secret_stage_findings(SecretStage& stage, storage::writer::WriterSender& writer,
                                                         const quillmark::secrets::SecretStoreContext& context);

// "secret_override_used" and "secret_override_files_affected" in the run statistics, only when
// files were let in by a confirmed override.
void record_secret_override_stats(const SecretStage& stage, base::Json& stats);

struct ScopedSweep {
    bool ran = false;
    std::optional<std::uint64_t> retired; // none after a failure, which is only warned about
};

// After a completed commit: retires the secret findings of earlier runs on the scanned paths
// that this scan no longer reproduces. Skipped for a resumed run and when the source walk
// skipped entries (the scan then did not see the whole tree).
ScopedSweep run_scoped_secret_sweep(const SecretStage& stage, storage::writer::WriterSender& writer,
                                    std::string_view run_id, bool resumed, std::uint64_t source_walk_skipped);

} // namespace quillmark::analyze::secrets
