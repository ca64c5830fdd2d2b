// A project directory as a committed git repository dated before the generated index's completed
// run (2026-11-01T00:10:00Z), so the freshness verdict reads it fresh: files dated before the
// run, commits dated between the files and the run, git run without the machine's configuration.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/process/process.h"
#include "bench_support.h"

namespace quillmark::bench::dated_repo {

namespace fs = std::filesystem;

inline constexpr std::time_t kFilesAt = 1793491200; // 2026-11-01T00:00:00Z
inline constexpr const char* kCommitDate = "2026-11-01T00:05:00Z";

// git -C root <args>, its standard output; a failure ends the benchmark. `dated` commits at
// kCommitDate.
inline std::string run_git(const fs::path& root, std::vector<std::string> args, bool dated = false) {
    base::ProcessSpec spec("git");
    spec.set_env("GIT_CONFIG_NOSYSTEM", "1").set_env("GIT_CONFIG_GLOBAL", "/dev/null");
    if (dated) spec.set_env("GIT_AUTHOR_DATE", kCommitDate).set_env("GIT_COMMITTER_DATE", kCommitDate);
    spec.arg("-c").arg("user.name=bench").arg("-c").arg("user.email=bench@example.invalid").arg("-C").arg(root.string());
    for (auto& a : args) spec.arg(std::move(a));
    auto out = must(base::run_capture(spec, ""));
    if (!out.status.success()) throw std::runtime_error("git failed: " + out.stderr_bytes);
    return out.stdout_bytes;
}

inline void set_mtime(const fs::path& path) {
    const timespec at{kFilesAt, 0};
    const timespec times[2] = {at, at};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// Writes `text` to `path` (its directory made first), replacing what was there.
inline void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::FILE* out = std::fopen(path.c_str(), "wbe");
    if (out == nullptr) throw std::runtime_error("cannot write " + path.string());
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path.string());
}

// A repository at `root` (made when missing) holding everything under it but `.kest/`, committed
// at kCommitDate when anything changed; the ignore file itself dated with the files.
inline void commit_all(const fs::path& root) {
    write_text(root / ".gitignore", ".kest/\n");
    set_mtime(root / ".gitignore");
    if (!fs::exists(root / ".git")) run_git(root, {"init", "-q"});
    run_git(root, {"add", "-A"});
    if (!run_git(root, {"status", "--porcelain"}).empty()) run_git(root, {"commit", "-q", "-m", "bench"}, true);
}

// The store of the project at `root`: `.kest/quillmark/quillmark.db` a link to `index`.
inline void link_store(const fs::path& root, const fs::path& index) {
    const fs::path store = root / ".kest" / "quillmark";
    fs::create_directories(store);
    std::error_code ignored;
    fs::remove(store / "quillmark.db", ignored);
    fs::create_symlink(fs::absolute(index), store / "quillmark.db");
}

} // namespace quillmark::bench::dated_repo
