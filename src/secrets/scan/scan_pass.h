// The pre-ingest secret scan of an analyze run: every candidate file scanned on worker threads,
// detections matched against the baseline, the override decided, and the outcome the run keeps:
// which files are withheld from briefings, which paths were covered, and the secret findings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "secrets/findings/anchor_index.h"
#include "secrets/findings/secret_finding.h"
#include "secrets/scan/file_scan.h"
#include "secrets/scan/override_confirm.h"
#include "secrets/scan/override_mode.h"
#include "secrets/scan/scan_paths.h"

namespace quillmark::secrets {

// Why a file's entities carry `briefing_blocked`. The value 2 stands for "not blocked" wherever
// a reason is looked up.
enum class BriefingBlock : std::uint8_t { SecretPresent = 0, UnscannedSource = 1 };
inline constexpr std::uint8_t kNotBlocked = 2;
std::string_view briefing_block_text(BriefingBlock block); // "secret_present", "unscanned_source"

struct FileScanOutcome {
    enum class Verdict { Clean, Blocked, Allowed };
    Verdict verdict = Verdict::Clean;
    std::filesystem::path path;
    std::vector<SecretDetection> detections; // the unbaselined ones (Blocked, Allowed)
    BriefingBlock reason = BriefingBlock::SecretPresent; // Blocked only
};

struct SecretScanOutcome {
    std::vector<FileScanOutcome> outcomes; // one per file, in file order
    // Baseline-load findings, baseline matches (file order), detections (file order, then
    // detection order), override findings (path order).
    std::vector<SecretFinding> findings;
    // The paths the scan covered. A file it could not scan (over the size bound, or an engine
    // failure) is not among them: it is Blocked as an unscanned source instead.
    std::shared_ptr<const PathSet> scanned = std::make_shared<const PathSet>();
    AnchorIndex anchors;         // empty; the run fills it
    PathSet dotenv;              // the candidate dotenv files, scanned or blocked
    PathMap<std::string> content_hashes; // BLAKE3 of the files read for the scan that may need anchors
};

// The operator did not confirm an interactive override; the refusal line has been written and
// the caller ends the command with exit status kOverrideRefusedStatus (78).
struct OverrideRefused {};

using SecretScanPass = std::variant<SecretScanOutcome, OverrideRefused>;

struct SecretScanOptions {
    std::size_t workers = 0; // 0: one per available CPU
    std::size_t max_file_bytes = kMaxScanFileBytes;
};

// Scans `files` (the sidecar walk's list) under `project_root`. Fails when the root cannot be
// canonicalised ("canonicalize project root {}"), the baseline is invalid ("load secret
// baseline"), or a file cannot be opened inside the root or read (the first such file in file
// order, after all were scanned). With an interactive override and unbaselined detections the
// operator is asked through `io`.
base::Result<SecretScanPass> run_secret_scan(const std::filesystem::path& project_root,
                                             const std::vector<std::filesystem::path>& files,
                                             const SecretOverrideMode& mode, const ConfirmationIo& io,
                                             const SecretScanOptions& options = {});

// The reason of the first Blocked outcome whose path equals `path` by components, else 2.
std::uint8_t scan_status_for_path(const std::vector<FileScanOutcome>& outcomes, const std::filesystem::path& path);

// Every Blocked path with its reason, for the plug-in host.
std::shared_ptr<const PathMap<BriefingBlock>> share_scan_outcome(const SecretScanOutcome& outcome);

// With at least one Allowed file: "secret_override_used" true and "secret_override_files_affected"
// the Allowed paths in outcome order. Nothing otherwise.
void record_override_stats(const SecretScanOutcome& outcome, base::Json& stats);

// The content hash of an anchor file: the one the scan kept, else read now.
std::optional<std::string> anchor_content_hash(const SecretScanOutcome& outcome, const std::filesystem::path& path);

} // namespace quillmark::secrets
