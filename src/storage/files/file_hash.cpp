// Hashes of files as they are on disk now, read in pieces so a large file is never held whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fd.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/path_display.h"
#include "storage/files/source_files.h"

namespace quillmark::storage::query {

namespace {

// Computes the BLAKE3 hash of a file's present bytes as hex text. file_content_hash feeds the
// hasher through one reused buffer and returns a failed open or read as an I/O error carrying
// errno. current_file_hash resolves the path against the root, calls it and turns a failure into
// an empty optional, with a warning unless the file is merely absent.
constexpr std::size_t kChunk = 64 * 1024;

// The name the program's logs give an I/O failure.
std::string_view error_kind(int errnum) {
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

} // namespace

Result<std::string> file_content_hash(const std::filesystem::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return storage_error(StorageError::Io{errno});
    base::Blake3Hasher hasher;
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // A signal arrived before any byte was read, so the file offset has not moved and the read
        // can simply be repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return storage_error(StorageError::Io{errno});
        // Only zero means the end of the file. A short read is hashed for its n bytes and the loop
        // goes on.
        if (n == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return hasher.hex();
}

std::optional<std::string> current_file_hash(const std::filesystem::path& root, std::string_view source_path) {
    const std::filesystem::path given(source_path);
    const std::filesystem::path file = given.is_absolute() ? given : root / given;
    auto hash = file_content_hash(file);
    if (hash.ok()) return std::move(hash).value();
    const auto* io = find_storage_error(hash.error());
    // An error that carries no errno is treated as EIO, so it is still logged, under
    // "Uncategorized".
    const int errnum = io != nullptr && io->get<StorageError::Io>() != nullptr ? io->get<StorageError::Io>()->errnum : EIO;
    if (errnum != ENOENT)
        base::log::warn("quillmark_storage::query",
                        "current_file_hash: source file unreadable; reporting stale (absent freshness hash)",
                        {{"path", base::display_path(file)}, {"error_kind", std::string(error_kind(errnum))}});
    return std::nullopt;
}

} // namespace quillmark::storage::query
