// The analyze run lock: an exclusive, non-blocking advisory lock on `quillmark.lock` in the
// store directory, held for the whole run so that two runs never work on one store together.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::analyze::run {

inline constexpr const char* kLockFileName = "quillmark.lock";

// The open lock file; closing it (when the lock goes away) releases the lock.
class AnalyzeLock {
public:
    AnalyzeLock() = default;
    AnalyzeLock(std::filesystem::path path, base::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}

    const std::filesystem::path& path() const { return m_path; }
    bool held() const { return m_fd.valid(); }

private:
    std::filesystem::path m_path;
    base::UniqueFd m_fd;
};

// Opens (creating, never truncating) and locks the store's lock file. A lock held elsewhere is
// the "already in progress" error naming the lock path; it never waits.
base::Result<AnalyzeLock> acquire_analyze_lock(const std::filesystem::path& store_dir);

} // namespace quillmark::analyze::run
