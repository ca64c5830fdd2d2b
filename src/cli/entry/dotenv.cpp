// Finding and applying `.env`. A file that someone else could have written is never taken: it
// could point the tracker at another command, hand over a token or switch on paid LLM calls.
#include "cli/entry/dotenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files/fd.h"

namespace quillmark::cli {
namespace {

namespace fs = std::filesystem;

// A regular file, owned by the effective user or root, writable by its owner alone.
bool trusted(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Reads the file found by find_dotenv, checking the opened file again so a swap between the
// search and the open cannot slip in another file. O_NONBLOCK keeps a FIFO from stalling start-up.
std::optional<std::string> read_trusted(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !trusted(st)) return std::nullopt;
    std::string text;
    int error = 0;
    if (!base::read_fd(fd.get(), text, error)) return std::nullopt;
    return text;
}

std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

} // namespace

std::optional<fs::path> find_dotenv(const fs::path& start) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec).lexically_normal();
    if (ec) return std::nullopt;
    if (!dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
    while (true) {
        fs::path candidate = dir / ".env";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) {
            if (trusted(st)) return candidate;
        } else if (errno != ENOENT) {
            return std::nullopt;
        }
        fs::path parent = dir.parent_path();
        if (parent == dir || parent.empty()) return std::nullopt;
        dir = std::move(parent);
    }
}

void load_dotenv(const fs::path& start) {
    auto path = find_dotenv(start);
    if (!path) return;
    auto text = read_trusted(*path);
    if (!text) return;
    DotenvParse parsed = parse_dotenv(*text, process_environment);
    // overwrite = 0: the shell's value, and the first of two entries, wins.
    for (const auto& [key, value] : parsed.entries) ::setenv(key.c_str(), value.c_str(), 0);
}

void load_dotenv_from_cwd() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return;
    load_dotenv(cwd);
}

} // namespace quillmark::cli
