// Scanning one candidate file: opened inside the project root, read once up to the size bound,
// run through the detector.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "secrets/detector/secret_detection.h"

namespace quillmark::secrets {

// Files larger than this are not scanned: their entities are withheld from briefings as
// unscanned sources instead. 32 MiB keeps a worker's buffer bounded while leaving every
// hand-written source file in scope.
inline constexpr std::size_t kMaxScanFileBytes = 32u * 1024 * 1024;

struct FileScan {
    std::filesystem::path path; // canonical, or as given when that fails
    std::vector<SecretDetection> detections;
    // Set when the file could not be scanned (over the size bound, or the expression engine
    // failed on it); it then counts as an unscanned source, never as clean.
    std::optional<std::string> unscanned_reason;
    // BLAKE3 of the bytes, kept for the files that may need an anchor entity of their own
    // (dotenv files and files with detections), so that none is read again for it.
    std::optional<std::string> content_hash;
};

// What a scan worker keeps from one file to the next: the read buffer and the search state.
struct FileScanScratch {
    std::string bytes;
    MatchScratch matches;
};

// A file that cannot be opened inside `canonical_root` (gone, or swapped since the walk) or read
// is an unscanned source whose reason begins "safe-open {}" or "read {}"; only a fault of the
// scan itself fails.
base::Result<FileScan> scan_one_file(const std::filesystem::path& canonical_root, const std::filesystem::path& path,
                                     const SecretScanner& scanner, std::size_t max_bytes = kMaxScanFileBytes);
base::Result<FileScan> scan_one_file(const std::filesystem::path& canonical_root, const std::filesystem::path& path,
                                     const SecretScanner& scanner, std::size_t max_bytes, FileScanScratch& scratch);

} // namespace quillmark::secrets
