// Hashes of files as they are on disk now, read in pieces so a large file is never held whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/files/fd.h"
#include "base/ids/hash.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "config/jail/jail.h"
#include "storage/query/files/source_files.h"

namespace quillmark::storage::query {

namespace {


// The name the program's logs give an I/O failure.
std::string_view error_kind(int errnum) {
    // Both permission errors share one name, and any errno not listed falls to the default.
    switch (errnum) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EINVAL: return "InvalidInput";
    case EINTR: return "Interrupted";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
    }
}

// Feeds the hasher piece by piece from the descriptor's current position. A failed read gives the
// error and never the hash of the part already read.
Result<std::string> hash_of_open_file(const base::UniqueFd& fd) {
    base::Blake3Hasher hasher;
    int error = 0;
    if (!base::read_fd_chunks(fd.get(), [&](std::string_view chunk) { hasher.update(chunk); }, error))
        return storage_error(StorageError::Io{error});
    return hasher.hex();
}

// The errno a hash failure carries; EIO when it carries none.
int errno_of(const base::Error& error) {
    const auto* storage = find_storage_error(error);
    const auto* io = storage != nullptr ? storage->get<StorageError::Io>() : nullptr;
    return io != nullptr ? io->errnum : EIO;
}

void warn_unreadable(const std::filesystem::path& file, const base::Error& error) {
    const int errnum = errno_of(error);
    // A file that no longer exists is skipped silently; other failures are logged, with EIO's
    // default name where the error carries no errno.
    if (errnum == ENOENT) return;
    base::log::warn("quillmark_storage::query",
                    "current_file_hash: source file unreadable; reporting stale (absent freshness hash)",
                    {{"path", base::display_path(file)}, {"error_kind", std::string(error_kind(errnum))}});
}

// An absolute source path is kept as it is; with root `/r`, the relative `a/b.py` becomes
// `/r/a/b.py`.
std::filesystem::path file_of(const std::filesystem::path& root, std::string_view source_path) {
    const std::filesystem::path given(source_path);
    return given.is_absolute() ? given : root / given;
}

} // namespace

Result<std::string> file_content_hash(const std::filesystem::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // errno has to be read before another call can overwrite it.
    if (!fd) return storage_error(StorageError::Io{errno});
    return hash_of_open_file(fd);
}

// Opens through the jail instead of by plain path, and keeps two kinds of failure apart: a path
// that leaves `root` becomes InvalidSourcePath, everything else an Io error with the jail's code,
// or EIO when the jail gives no I/O error. Callers such as `current_file_hash_within` rely on that
// difference.
Result<std::string> file_content_hash_within(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto opened = config::jail::jail_open(root, path);
    if (!opened.ok()) {
        const auto* io = opened.error().find<config::jail::IoError>();
        if (io != nullptr && io->escape)
            return storage_error(StorageError::InvalidSourcePath{io->text});
        return storage_error(StorageError::Io{io != nullptr ? io->code : EIO});
    }
    return hash_of_open_file(*opened);
}

// Turns each failure into an empty result, so one unreadable file does not stop a caller that
// checks many.
std::optional<std::string> current_file_hash_within(const std::filesystem::path& root, std::string_view source_path) {
    const std::filesystem::path file = file_of(root, source_path);
    auto hash = file_content_hash_within(root, file);
    if (hash.ok()) return std::move(hash).value();
    // The result of the lookup is used without a null check, which holds because
    // `file_content_hash_within` returns storage errors only; a new kind of error there would
    // break this line. A path outside the root gives no warning.
    if (find_storage_error(hash.error())->get<StorageError::InvalidSourcePath>() == nullptr)
        warn_unreadable(file, hash.error());
    return std::nullopt;
}

} // namespace quillmark::storage::query
