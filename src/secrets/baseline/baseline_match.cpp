// Loading the baseline for a scan and splitting detections by it.
#include "secrets/baseline/baseline_match.h"

#include <algorithm>

#include "config/store/store_paths.h"

namespace quillmark::secrets {

// Settles which detections of a scan are already acknowledged. load_secret_baseline yields the
// baseline in force, and apply_baseline then takes one file's detections and sends each either to
// `unbaselined` or to a match.
base::Result<LoadedBaseline> load_secret_baseline(const std::filesystem::path& project_root) {
    const auto path = config::store::resolve_store_dir(project_root) / std::string(kBaselineFileName);
    auto read = read_baseline_file(path);
    if (read.ok()) return LoadedBaseline{std::move(read).value(), {}};
    const BaselineError* error = read.error().find<BaselineError>();
    // This kind alone does not fail the load. `error` points into `read`, so it is used before the
    // error is moved out below.
    if (error != nullptr && error->kind == BaselineError::Kind::MissingJustifications)
        return LoadedBaseline{empty_baseline(), missing_justification_findings(error->entries, project_root)};
    return std::move(read).take_error().context("load secret baseline");
}

BaselineSplit apply_baseline(const SecretBaseline& baseline, const std::vector<SecretDetection>& detections,
                             const std::filesystem::path& relative_path) {
    BaselineSplit split;
    auto listed = baseline.results.find(relative_path);
    if (listed == baseline.results.end()) {
        split.unbaselined = detections;
        return split;
    }
    const auto& [key, entries] = *listed;
    for (const SecretDetection& detection : detections) {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const BaselineEntry& e) {
            return !e.is_secret && e.hashed_secret == detection.hashed_secret &&
                   e.line_number == detection.line_number && e.kind == detection.kind;
        });
        if (entry == entries.end()) {
            split.unbaselined.push_back(detection);
            continue;
        }
        BaselineMatch match{key, entry->hashed_secret, entry->line_number, entry->kind};
        // Detections that meet the same entry give one match between them, and none of them goes
        // to `unbaselined`.
        if (std::find(split.matches.begin(), split.matches.end(), match) == split.matches.end())
            split.matches.push_back(std::move(match));
    }
    return split;
}

} // namespace quillmark::secrets
