// `quillmark sarif import`: another analysis tool's SARIF log posted to the tracker's
// scan-results intake as the complete batch of one scan source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::cli::sarif {

inline constexpr std::uintmax_t kMaxSarifBytes = 268435456;
inline constexpr std::size_t kMaxSarifResults = 1000000;

// The batch of one log: its scan source, the number of finding objects, and the complete
// scan-results body in its wire form.
struct SarifBatch {
    std::string scan_source;
    std::size_t findings = 0;
    std::string body;
};

// The batch of a log's text, read as it goes (the log's tree is never held); `root` is
// canonical. Refuses a text that is not one JSON value, and a log of more results than
// kMaxSarifResults rather than sending a batch that would flag the rest unseen.
base::Result<SarifBatch> sarif_batch(std::string_view text, const std::optional<std::string>& scan_source,
                                     const std::filesystem::path& root, const std::string& file_label);

// A result's URI as a path: relative to `root` when it lies under it with no ".." after it.
std::string sarif_path(const std::string& uri, const std::filesystem::path& root);

base::Result<void> run_sarif_import(const std::filesystem::path& file, const std::optional<std::string>& scan_source,
                                    const std::filesystem::path& path);

} // namespace quillmark::cli::sarif
