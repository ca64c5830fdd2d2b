// Reading process states from /proc/<pid>/stat.
#include "support/proc_state.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace quillmark::testing {
namespace {

std::optional<ProcState> read_stat(const std::string& pid_text) {
    std::ifstream in("/proc/" + pid_text + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name sits in parentheses and may itself hold spaces or parentheses.
    const auto open = line.find('(');
    // Searching from the back finds the parenthesis that really ends the name: in "42 (a) b) S 1
    // 42" the name is "a) b".
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcState state;
    state.pid = static_cast<pid_t>(std::stol(pid_text));
    state.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    // The first three fields after the name are read in this order; extraction skips the blanks
    // between them.
    rest >> state.state >> state.ppid >> state.pgrp;
    if (!rest) return std::nullopt;
    return state;
}

} // namespace

std::optional<ProcState> proc_state(pid_t pid) { return read_stat(std::to_string(pid)); }

std::vector<ProcState> all_processes() {
    std::vector<ProcState> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only all-digit entries of /proc are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may exit between the listing and the read of its stat; it is then left out.
        if (auto state = read_stat(name)) out.push_back(std::move(*state));
    }
    ::closedir(dir);
    return out;
}

bool is_live(const ProcState& process) { return process.state != 'Z' && process.state != 'X'; }

bool gone_or_zombie(pid_t pid) {
    auto state = proc_state(pid);
    return !state || !is_live(*state);
}

// Both tests are needed: a child may have moved to a group of its own, and a grandchild may stay
// in the group under another parent. `pid` itself is listed too while it lives and leads its
// group.
std::vector<pid_t> live_in_group_or_children(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& p : all_processes())
        if (is_live(p) && (p.pgrp == pid || p.ppid == pid)) out.push_back(p.pid);
    return out;
}

} // namespace quillmark::testing
