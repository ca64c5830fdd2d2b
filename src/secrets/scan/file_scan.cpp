// One file through the detector.
#include "secrets/scan/file_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/ids/hash.h"
#include "config/jail/jail.h"
#include "secrets/scan/scan_paths.h"
#include "secrets/scan/sidecar_walk.h"

namespace quillmark::secrets {
namespace {

// Reads the file into `bytes`, into room for the size it has, stopping once it holds more than
// `limit` bytes, so that a file over the bound is known without reading it all.
base::Result<void> read_bounded(int fd, std::size_t limit, std::string& bytes) {
    std::size_t expected = 64 * 1024;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
    bytes.clear();
    // One byte more than the file is expected to hold, so that its end is seen in the same round.
    bytes.reserve(std::min(expected, limit) + 1);
    int error = 0;
    if (!base::read_fd(fd, bytes, error, limit) && error != EFBIG) return base::os_error(error);
    return base::ok();
}

// Python source by its extension, or by a first line that starts it with a Python interpreter.
SourceSyntax syntax_of(std::string_view path, std::string_view text) {
    for (std::string_view extension : {".py", ".pyi", ".pyw"})
        if (path.ends_with(extension)) return SourceSyntax::Python;
    if (!text.starts_with("#!")) return SourceSyntax::Plain;
    const std::string_view first_line = text.substr(0, text.find('\n'));
    return first_line.find("python") != std::string_view::npos ? SourceSyntax::Python : SourceSyntax::Plain;
}

} // namespace

base::Result<FileScan> scan_one_file(const std::filesystem::path& canonical_root, const std::filesystem::path& path,
                                     const SecretScanner& scanner, std::size_t max_bytes) {
    FileScanScratch scratch;
    return scan_one_file(canonical_root, path, scanner, max_bytes, scratch);
}

base::Result<FileScan> scan_one_file(const std::filesystem::path& canonical_root, const std::filesystem::path& path,
                                     const SecretScanner& scanner, std::size_t max_bytes, FileScanScratch& scratch) {
    // The canonical path the open was proved against is the scan's path: the file is not
    // resolved a second time.
    std::string canonical;
    auto opened = config::jail::jail_open_canonical(canonical_root.native(), path, &canonical);
    // A file saved, deleted or swapped for a link since the walk found it is not scanned, and
    // withheld as an unscanned source; the run goes on without it.
    FileScan scan;
    if (!opened.ok()) {
        scan.path = path;
        scan.unscanned_reason = std::move(opened).take_error().context(fmt::format("safe-open {}", path_text(path))).joined(": ");
        return scan;
    }
    base::UniqueFd fd = std::move(opened).value();
    scan.path = std::move(canonical);
    auto read = read_bounded(fd.get(), max_bytes, scratch.bytes);
    if (!read.ok()) {
        scan.unscanned_reason = std::move(read).take_error().context(fmt::format("read {}", path_text(path))).joined(": ");
        return scan;
    }
    fd.reset();
    const std::string& text = scratch.bytes;
    if (text.size() > max_bytes) {
        scan.unscanned_reason = fmt::format("larger than the secret-scan bound of {} bytes", max_bytes);
        return scan;
    }
    auto detections = scan_text_for_secrets(scanner, text, scratch.matches, syntax_of(scan.path.native(), text));
    if (detections.ok())
        scan.detections = std::move(detections).value();
    else
        scan.unscanned_reason = detections.error().joined();
    if (!scan.detections.empty() || is_dotenv_path(scan.path)) scan.content_hash = base::blake3_hex(text);
    return scan;
}

} // namespace quillmark::secrets
