/*
 * Writes a shell script named git into a temporary directory, puts that directory ahead of the old
 * PATH, and reads back the log the script appends to.
 */
#include "support/fake_git.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

std::string current_path_variable() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

fs::path real_git() {
    std::stringstream dirs(current_path_variable());
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / "git";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error("no git on PATH");
}

} // namespace

FakeGit::FakeGit(const std::string& body)
    : m_log(m_dir / "calls.log"),
      m_path("PATH", (m_dir / "bin").string() + ":" + current_path_variable()) {
    // PATH already starts with the new bin directory, but no script is there yet, so the search
    // falls through to the real git. Searching after the write would make the script exec itself.
    const fs::path real = real_git();
    fs::create_directories(m_dir / "bin");
    const fs::path script = m_dir / "bin" / "git";
    write_file(script, "#!/bin/sh\necho \"$*\" >> '" + m_log.string() + "'\n" + body + "\nexec '" + real.string() +
                           "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::vector<std::string> FakeGit::calls() const {
    std::vector<std::string> out;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Counts matching lines, not occurrences, and matches substrings: "commit" also counts a call to
// commit-tree.
std::size_t FakeGit::count(const std::string& word) const {
    std::size_t n = 0;
    for (const auto& line : calls())
        if (line.find(word) != std::string::npos) ++n;
    return n;
}

} // namespace quillmark::testing
