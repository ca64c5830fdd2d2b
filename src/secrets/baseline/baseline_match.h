// The baseline in force for one scan, and the matching of one file's detections against it.
#pragma once

#include <filesystem>
#include <vector>

#include "base/errors/result.h"
#include "secrets/baseline/baseline.h"
#include "secrets/findings/secret_finding.h"

namespace quillmark::secrets {

struct LoadedBaseline {
    SecretBaseline baseline;
    std::vector<SecretFinding> findings; // NO-JUSTIFICATION findings when the file was set aside
};

// Reads secrets-baseline.yaml of the project's store directory. Entries without justification
// set the whole file aside (the empty baseline is in force) and become findings; any other
// BaselineError fails with "load secret baseline" over it.
base::Result<LoadedBaseline> load_secret_baseline(const std::filesystem::path& project_root);

struct BaselineSplit {
    std::vector<SecretDetection> unbaselined; // in the order given
    std::vector<BaselineMatch> matches;       // distinct, in the order first met
};

// An entry acknowledges a detection when its is_secret is false and its hash, line number and
// kind equal the detection's; the first such entry of the file's list is used. `relative_path`
// is the file's path relative to the project root (or the path as given outside it).
BaselineSplit apply_baseline(const SecretBaseline& baseline, const std::vector<SecretDetection>& detections,
                             const std::filesystem::path& relative_path);

} // namespace quillmark::secrets
