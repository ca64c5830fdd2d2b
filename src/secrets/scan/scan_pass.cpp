// The scan pass: scanning, baseline matching, the override decision and the outcome.
#include "secrets/scan/scan_pass.h"

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/log/log.h"
#include "secrets/baseline/baseline_match.h"
#include "secrets/scan/parallel_scan.h"
#include "secrets/scan/sidecar_walk.h"

#include <cerrno>
#include <cstdlib>

namespace quillmark::secrets {
namespace {

constexpr const char* kTarget = "quillmark::secret_scan";

// Given a null buffer, realpath allocates the result with malloc, so it is released with free. The
// scans return canonical paths, and their relative form is worked out against this root.
base::Result<std::filesystem::path> canonical_root(const std::filesystem::path& root) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr), &std::free);
    if (resolved) return std::filesystem::path(resolved.get());
    return base::os_error(errno).context(fmt::format("canonicalize project root {}", path_text(root)));
}

// What remains of a scan once the baseline is applied. It is held until the override is decided,
// because the verdict on a file with detections depends on an answer that covers the whole run.
struct Matched {
    std::filesystem::path path;
    std::vector<SecretDetection> unbaselined;
    bool unscanned = false;
};

// The order of the tests decides whether the operator is asked. With nothing listed there is
// nothing to override, and a token confirms without a prompt or a printed listing; only a pending
// confirmation with detections reaches confirm_override.
bool override_in_force(const std::vector<std::string>& listing, SecretOverrideMode mode, const ConfirmationIo& io) {
    if (listing.empty() || mode == SecretOverrideMode::Disallowed) return false;
    if (mode == SecretOverrideMode::ConfirmedByToken) return true;
    return confirm_override(listing, io) == OverrideAnswer::Confirmed;
}

} // namespace

std::string_view briefing_block_text(BriefingBlock block) {
    return block == BriefingBlock::SecretPresent ? "secret_present" : "unscanned_source";
}

base::Result<SecretScanPass> run_secret_scan(const std::filesystem::path& project_root,
                                             const std::vector<std::filesystem::path>& files,
                                             const SecretOverrideMode& mode, const ConfirmationIo& io,
                                             const SecretScanOptions& options) {
    const std::filesystem::path root = QM_TRY(canonical_root(project_root));
    const SecretScanner scanner = QM_TRY(default_secret_patterns());
    LoadedBaseline loaded = QM_TRY(load_secret_baseline(root));

    SecretScanOutcome outcome;
    // Only the findings are moved out; loaded.baseline is still needed for each file in the loop
    // below.
    outcome.findings = std::move(loaded.findings);
    std::vector<FileScan> scans =
        QM_TRY(scan_files_in_parallel(root, files, scanner, {options.workers, options.max_file_bytes}));

    auto scanned = std::make_shared<PathSet>();
    std::vector<SecretFinding> matches;
    std::vector<Matched> kept;
    std::vector<std::string> listing;
    for (FileScan& scan : scans) {
        if (is_dotenv_path(scan.path)) outcome.dotenv.insert(scan.path);
        // Taken before the unscanned check, because a dotenv file on which the detector failed
        // still carries the hash of its bytes.
        if (scan.content_hash) outcome.content_hashes.insert_or_assign(scan.path, *scan.content_hash);
        if (scan.unscanned_reason) {
            base::log::warn(kTarget, "secret scan could not cover a file; its entities are withheld as unscanned",
                            {{"path", path_text(scan.path)}, {"reason", *scan.unscanned_reason}});
            kept.push_back({scan.path, {}, true});
            continue;
        }
        scanned->insert(scan.path);
        auto relative = relative_to_canonical(root, scan.path);
        // The baseline is applied to the path relative to the root, or to the full path when no
        // relative one can be formed. Detections it covers leave the split as matches, so they
        // neither enter the listing nor cause a prompt.
        BaselineSplit split = apply_baseline(loaded.baseline, scan.detections, relative ? *relative : scan.path);
        baseline_match_findings(split.matches, root, matches);
        const std::string shown = relative ? path_text(*relative) : path_text(scan.path);
        for (const SecretDetection& d : split.unbaselined)
            listing.push_back(fmt::format("{}:{} {}", shown, d.line_number, d.rule_id));
        kept.push_back({scan.path, std::move(split.unbaselined), false});
    }
    outcome.findings.insert(outcome.findings.end(), std::make_move_iterator(matches.begin()),
                            std::make_move_iterator(matches.end()));

    // Decided once, after every file has been matched, so that the operator sees the full listing
    // and gives one answer for all of it.
    const bool in_force = override_in_force(listing, mode, io);
    // Only a pending confirmation can end the pass as refused. In Disallowed mode the run goes on
    // and the files with unbaselined detections are blocked below.
    if (!listing.empty() && mode == SecretOverrideMode::PendingConfirmation && !in_force)
        return SecretScanPass(OverrideRefused{});

    // An index and not a pointer, since outcomes may reallocate as it grows. A path that occurs
    // twice in the list keeps its later index and so gets a single override finding.
    PathMap<std::size_t> allowed; // path -> index of its outcome
    for (Matched& file : kept) {
        FileScanOutcome verdict;
        verdict.path = file.path;
        if (file.unscanned) {
            verdict.verdict = FileScanOutcome::Verdict::Blocked;
            verdict.reason = BriefingBlock::UnscannedSource;
            outcome.outcomes.push_back(std::move(verdict));
            continue;
        }
        if (file.unbaselined.empty()) {
            // The verdict keeps its default, Clean.
            outcome.outcomes.push_back(std::move(verdict));
            continue;
        }
        // Detections are reported whether the file ends up allowed or blocked. This must come
        // before the next statement, which moves them into the verdict.
        for (const SecretDetection& d : file.unbaselined) outcome.findings.push_back(secret_detected_finding(file.path, d));
        verdict.detections = std::move(file.unbaselined);
        verdict.verdict = in_force ? FileScanOutcome::Verdict::Allowed : FileScanOutcome::Verdict::Blocked;
        verdict.reason = BriefingBlock::SecretPresent;
        outcome.outcomes.push_back(std::move(verdict));
        // The outcome was just appended, so its index is the last one: 2 for the third file.
        if (in_force) allowed.insert_or_assign(file.path, outcome.outcomes.size() - 1);
    }
    // A loop of its own, so that override findings follow the detections of all files; the map
    // supplies the path order.
    for (const auto& [path, index] : allowed)
        outcome.findings.push_back(override_finding(root, path, outcome.outcomes[index].detections));
    outcome.scanned = std::move(scanned);
    return SecretScanPass(std::move(outcome));
}

// Clean and Allowed files give kNotBlocked, and so does a path the scan never saw, so the result
// alone does not show that a file was covered.
std::uint8_t scan_status_for_path(const std::vector<FileScanOutcome>& outcomes, const std::filesystem::path& path) {
    for (const FileScanOutcome& outcome : outcomes)
        if (outcome.verdict == FileScanOutcome::Verdict::Blocked && same_scan_path(outcome.path, path))
            return static_cast<std::uint8_t>(outcome.reason);
    return kNotBlocked;
}

std::shared_ptr<const PathMap<BriefingBlock>> share_scan_outcome(const SecretScanOutcome& outcome) {
    auto blocked = std::make_shared<PathMap<BriefingBlock>>();
    // try_emplace keeps the first reason for a repeated path, in line with scan_status_for_path,
    // which stops at the first Blocked outcome. The map holds its own copies and does not depend
    // on the outcome's lifetime.
    for (const FileScanOutcome& file : outcome.outcomes)
        if (file.verdict == FileScanOutcome::Verdict::Blocked) blocked->try_emplace(file.path, file.reason);
    return blocked;
}

void record_override_stats(const SecretScanOutcome& outcome, base::Json& stats) {
    base::Json files = base::Json::array();
    for (const FileScanOutcome& file : outcome.outcomes)
        if (file.verdict == FileScanOutcome::Verdict::Allowed) files.push_back(path_text(file.path));
    // The keys are left out altogether when no file was allowed; no false value or empty list is
    // written.
    if (files.empty()) return;
    stats["secret_override_used"] = true;
    stats["secret_override_files_affected"] = std::move(files);
}

std::optional<std::string> anchor_content_hash(const SecretScanOutcome& outcome, const std::filesystem::path& path) {
    // The kept hash describes the very bytes the detector was given, even if the file has changed
    // on disk since. A path without one, such as a file without detections that is not a dotenv
    // file, is hashed from its present content.
    auto known = outcome.content_hashes.find(path);
    if (known != outcome.content_hashes.end()) return known->second;
    return file_content_hash(path);
}

} // namespace quillmark::secrets
