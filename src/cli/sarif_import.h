// `quillmark sarif import`: another analysis tool's SARIF log posted to the tracker's
// scan-results intake as the complete batch of one scan source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace quillmark::cli::sarif {

inline constexpr std::uintmax_t kMaxSarifBytes = 268435456;
inline constexpr std::size_t kMaxSarifResults = 1000000;

struct SarifFindings {
    std::string scan_source;
    std::vector<base::Json> findings;
};

// The finding objects of a parsed log, in log order; `root` is canonical. Refuses a log of
// more results than kMaxSarifResults rather than sending a batch that would flag the rest unseen.
base::Result<SarifFindings> sarif_findings(const base::Json& log, const std::optional<std::string>& scan_source,
                                           const std::filesystem::path& root, const std::string& file_label);

// A result's URI as a path: relative to `root` when it lies under it with no ".." after it.
std::string sarif_path(const std::string& uri, const std::filesystem::path& root);

base::Result<void> run_sarif_import(const std::filesystem::path& file, const std::optional<std::string>& scan_source,
                                    const std::filesystem::path& path);

} // namespace quillmark::cli::sarif
