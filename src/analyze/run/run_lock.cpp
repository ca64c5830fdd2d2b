// Taking the analyze run lock with flock(2) on a close-on-exec descriptor, so no plug-in or
// git child inherits it and the lock ends with the run.
#include "analyze/run/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/errors/os_error.h"

namespace quillmark::analyze::run {

base::Result<AnalyzeLock> acquire_analyze_lock(const std::filesystem::path& store_dir) {
    std::filesystem::path lock_path = store_dir / kLockFileName;
    base::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return base::os_error(errno).context(fmt::format("open analyze lock file {}", lock_path.string()));
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return AnalyzeLock(std::move(lock_path), std::move(fd));
    int err = errno;
    if (err == EWOULDBLOCK)
        return base::fail(fmt::format(
            "another `quillmark analyze` is already in progress against this project (lock held on {}). Wait for it "
            "to finish, or remove the lock file if no other process is running.",
            lock_path.string()));
    return base::os_error(err).context(
        fmt::format("acquire exclusive lock on {} (filesystem may not support advisory locks)", lock_path.string()));
}

} // namespace quillmark::analyze::run
