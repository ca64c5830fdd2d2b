// One file through the detector.
#include "secrets/file_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/hash.h"
#include "base/os_error.h"
#include "config/jail.h"
#include "secrets/scan_paths.h"
#include "secrets/sidecar_walk.h"

namespace quillmark::secrets {
namespace {

// Reads at most `limit + 1` bytes into `bytes`, so that a file over the bound is known without
// reading it all.
base::Result<void> read_bounded(int fd, std::size_t limit, std::string& bytes) {
    bytes.clear();
    // The size from fstat only sets how much memory to reserve. If the call fails or reports zero,
    // the loop below still reads whatever the descriptor yields.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit) + 1);
    char buffer[64 * 1024];
    while (bytes.size() <= limit) {
        // Caps each read so that the total stops at `limit + 1`: with a limit of 10 and 4 bytes
        // held, it asks for 7, and the 11 bytes then end the loop.
        std::size_t want = std::min(sizeof buffer, limit + 1 - bytes.size());
        ssize_t n = ::read(fd, buffer, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::os_error(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return base::ok();
}

} // namespace

base::Result<FileScan> scan_one_file(const std::filesystem::path& canonical_root, const std::filesystem::path& path,
                                     const SecretScanner& scanner, std::size_t max_bytes) {
    FileScanScratch scratch;
    return scan_one_file(canonical_root, path, scanner, max_bytes, scratch);
}

// Fails only when the file cannot be opened or read; every later obstacle yields a FileScan with
// `unscanned_reason` set. `scratch.bytes` is overwritten by each call, so a caller can pass one
// scratch from file to file but must not share it between concurrent scans.
base::Result<FileScan> scan_one_file(const std::filesystem::path& canonical_root, const std::filesystem::path& path,
                                     const SecretScanner& scanner, std::size_t max_bytes, FileScanScratch& scratch) {
    auto opened = config::jail::jail_open(canonical_root, path);
    if (!opened.ok()) return std::move(opened).take_error().context(fmt::format("safe-open {}", path_text(path)));
    base::UniqueFd fd = std::move(opened).value();
    FileScan scan;
    scan.path = canonical_scan_path(path);
    auto read = read_bounded(fd.get(), max_bytes, scratch.bytes);
    if (!read.ok()) return std::move(read).take_error().context(fmt::format("read {}", path_text(path)));
    fd.reset();
    const std::string& text = scratch.bytes;
    // A file of exactly `max_bytes` is still scanned. One byte more returns here, before hashing,
    // so even an oversized dotenv file carries no `content_hash`.
    if (text.size() > max_bytes) {
        scan.unscanned_reason = fmt::format("larger than the secret-scan bound of {} bytes", max_bytes);
        return scan;
    }
    auto detections = scan_text_for_secrets(scanner, text, scratch.matches);
    // A detector failure does not end the function: a dotenv file still gets its hash below.
    if (detections.ok())
        scan.detections = std::move(detections).value();
    else
        scan.unscanned_reason = detections.error().joined();
    // Hashes the bytes that were just scanned, not a second read, so hash and detections describe
    // the same content.
    if (!scan.detections.empty() || is_dotenv_path(scan.path)) scan.content_hash = base::blake3_hex(text);
    return scan;
}

} // namespace quillmark::secrets
