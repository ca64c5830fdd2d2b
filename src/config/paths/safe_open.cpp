// Side-effect-free opening: O_PATH references, type checks, reopening through /proc/self/fd.
#include "config/paths/safe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace quillmark::config {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Read-only, with O_NONBLOCK so that nothing can hang the open itself; cleared afterwards so
// that reads behave as usual.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

base::UniqueFd open_blocking_reads(const char* path, int& error) {
    base::UniqueFd fd(::open(path, kReadFlags));
    if (!fd.valid()) {
        error = errno;
        return {};
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
        error = errno;
        return {};
    }
    return fd;
}

} // namespace

base::UniqueFd open_path_reference(const std::filesystem::path& path, int& error) {
    base::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.valid()) error = errno;
    return fd;
}

base::UniqueFd reopen_for_reading(int reference, const std::filesystem::path& path, int& error) {
    struct stat ref_stat {};
    if (::fstat(reference, &ref_stat) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(ref_stat.st_mode) && !S_ISDIR(ref_stat.st_mode)) {
        error = EINVAL;
        return {};
    }
    std::string via_proc = "/proc/self/fd/" + std::to_string(reference);
    base::UniqueFd fd = open_blocking_reads(via_proc.c_str(), error);
    // Without /proc the path is opened again; the identity check below still holds it to the
    // file that was checked.
    if (!fd.valid() && error == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
        fd = open_blocking_reads(path.c_str(), error);
    if (!fd.valid()) return {};
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
        error = errno;
        return {};
    }
    if (!same_file(opened, ref_stat)) {
        error = ESTALE;
        return {};
    }
    return fd;
}

std::optional<std::string> read_whole_file(int fd) {
    std::string bytes;
    // Room for the whole file and one byte more, so that one read takes it and one more finds
    // the end, instead of growing the text step by step; never less than the reader's first
    // step, which it would otherwise allocate anew.
    constexpr std::size_t kFirstStep = 16384;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        bytes.reserve(std::max(static_cast<std::size_t>(st.st_size) + 1, kFirstStep));
    int error = 0;
    if (!base::read_fd(fd, bytes, error)) return std::nullopt;
    return bytes;
}

bool FileVersion::operator==(const FileVersion& other) const {
    auto same_time = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same_time(modified, other.modified) && same_time(changed, other.changed);
}

std::optional<FileVersion> file_version(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool path_names_file(const std::filesystem::path& path, const FileVersion& version) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == version.device && st.st_ino == version.inode;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    int error = 0;
    base::UniqueFd reference = open_path_reference(path, error);
    if (!reference.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(reference.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    base::UniqueFd fd = reopen_for_reading(reference.get(), path, error);
    if (!fd.valid()) return std::nullopt;
    std::string content;
    if (!base::read_fd(fd.get(), content, error)) return std::nullopt;
    return content;
}

} // namespace quillmark::config
