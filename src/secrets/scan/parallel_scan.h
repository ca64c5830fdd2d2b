// Scanning the file list on worker threads: files are handed out one at a time through a shared
// counter, and each result lands in the slot of its file, so the results keep file order
// whatever the scheduling.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/errors/result.h"
#include "secrets/scan/file_scan.h"

namespace quillmark::secrets {

struct ScanSlot {
    std::mutex lock;
    std::optional<base::Result<FileScan>> result;
};

// The results in slot order, or the error of the first failed file; an empty slot is a fault of
// the program ("parallel secret-scan worker did not fill result").
base::Result<std::vector<FileScan>> collect_scan_results(std::vector<ScanSlot>& slots);

// The number of CPUs this process may run on (1 when unknown).
std::size_t available_cpus();

struct ParallelScanOptions {
    std::size_t workers = 0; // 0: available_cpus(); never more than the number of files
    std::size_t max_file_bytes = kMaxScanFileBytes;
};

// Scans every file with scan_one_file. All files are scanned before the first failure, in file
// order, is returned. A worker that cannot be started leaves its share to the others; with none
// started the calling thread does the work.
base::Result<std::vector<FileScan>> scan_files_in_parallel(const std::filesystem::path& canonical_root,
                                                           const std::vector<std::filesystem::path>& files,
                                                           const SecretScanner& scanner,
                                                           const ParallelScanOptions& options = {});

} // namespace quillmark::secrets
