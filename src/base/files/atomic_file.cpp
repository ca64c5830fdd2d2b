// The temporary-file, sync and rename steps of an atomic file write.
#include "base/files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/ids/hex.h"
#include "base/ids/random.h"
#include "base/text/path_display.h"

namespace quillmark::base {
namespace {

namespace fs = std::filesystem;

// Long names are cut in the temporary name so it stays within the 255-byte name limit.
constexpr std::size_t kMaxNameInTemp = 200;
constexpr int kCreateAttempts = 8;

// Removes the temporary file unless it was renamed into place.
class TempGuard {
public:
    explicit TempGuard(fs::path path) : m_path(std::move(path)) {}
    // An empty path is the disarmed state, in which the destructor does nothing. Until disarm() is
    // called, an early return from write_file_atomic removes the temporary file.
    ~TempGuard() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    void disarm() { m_path.clear(); }

private:
    fs::path m_path;
};

struct OpenedTemp {
    fs::path path;
    UniqueFd fd;
};

Result<OpenedTemp> create_temp(const fs::path& dir, const std::string& name) {
    for (int attempt = 0;; ++attempt) {
        fs::path path = QM_TRY_CTX(temporary_name(dir, name), fmt::format("name temporary file in {}", display_path(dir)));
        // O_EXCL fails on a name that exists, even as a symbolic link, so the descriptor belongs
        // to a file made here. Mode 0600 keeps other users out until write_file_atomic sets the
        // final bits.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return OpenedTemp{std::move(path), UniqueFd(fd)};
        // A taken name is retried on attempts 0 to 6; an eighth collision, on attempt 7, is
        // returned as an error. An interrupted open is retried whatever the count.
        if ((errno == EEXIST && attempt + 1 < kCreateAttempts) || errno == EINTR) continue;
        return os_error(errno).context(fmt::format("create temporary file {}", display_path(path)));
    }
}

// A rename changes the directory rather than the file, so the new entry is sure to survive a crash
// once the directory itself is synced.
Result<void> sync_directory(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) return os_error(errno).context(fmt::format("sync directory {}", display_path(dir)));
    return ok();
}

mode_t mode_for(const fs::path& target, const AtomicWriteOptions& options) {
    struct stat st {};
    // A symbolic link fails S_ISREG under lstat and gets new_file_mode, not its target's bits. The
    // mask drops the file type: st_mode 0100644 gives 0644.
    if (options.keep_existing_mode && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 07777;
    }
    return options.new_file_mode & 07777;
}

} // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view content, AtomicWriteOptions options) {
    std::string name = target.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return Error(fmt::format("write {}: the path does not name a file", display_path(target)));
    }
    // A bare name such as notes.txt has no parent, hence ".". The temporary file shares the
    // target's directory because rename cannot cross file systems.
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    mode_t mode = mode_for(target, options);

    OpenedTemp temp = QM_TRY(create_temp(dir, name));
    TempGuard guard(temp.path);
    std::string shown = display_path(temp.path);
    // Set the bits explicitly: the creation mode would be narrowed by the umask.
    if (::fchmod(temp.fd.get(), mode) != 0) {
        return os_error(errno).context(fmt::format("set mode {:04o} on {}", mode, shown));
    }
    QM_TRY_CTX(write_all(temp.fd.get(), content), fmt::format("write temporary file {}", shown));
    // This has to come before the rename, or a crash could leave the target's name on a file whose
    // content had not reached the disk.
    if (::fsync(temp.fd.get()) != 0) return os_error(errno).context(fmt::format("sync temporary file {}", shown));
    // A failed close can report a delayed write error; the descriptor is gone either way.
    if (::close(temp.fd.release()) != 0 && errno != EINTR) {
        return os_error(errno).context(fmt::format("close temporary file {}", shown));
    }
    if (::rename(temp.path.c_str(), target.c_str()) != 0) {
        return os_error(errno).context(fmt::format("rename {} -> {}", shown, display_path(target)));
    }
    guard.disarm();
    return sync_directory(dir);
}

Result<void> write_private_file_atomic(const fs::path& target, std::string_view content) {
    return write_file_atomic(target, content, AtomicWriteOptions{0600, false});
}

Result<fs::path> temporary_name(const fs::path& dir, const std::string& name) {
    std::array<std::uint8_t, 6> random{};
    QM_TRY(fill_random(random));
    // The cut leaves room for the rest: 200 name bytes, a ten-digit pid, 12 hex digits for the 6
    // random bytes, three dots and ".tmp" make 229.
    return dir / fmt::format(".{}.{}.{}.tmp", name.substr(0, kMaxNameInTemp), ::getpid(), to_hex(random));
}

} // namespace quillmark::base
