// What /proc says of a process: its state, parent and process group, and which processes are
// still alive in a group or under a parent, for tests that check nothing was left running.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmark::testing {

// One process as /proc/<pid>/stat shows it.
struct ProcState {
    pid_t pid = 0;
    std::string comm;
    char state = '?'; // 'Z' zombie, 'X' dead
    pid_t ppid = 0;
    pid_t pgrp = 0;
};

// The process, or nothing when it no longer exists.
std::optional<ProcState> proc_state(pid_t pid);

// Every process of the system.
std::vector<ProcState> all_processes();

// True unless the process has exited: gone, a zombie or dead.
bool is_live(const ProcState& process);

// True when the process no longer exists or is only a zombie waiting to be reaped.
bool gone_or_zombie(pid_t pid);

// The live processes of group `pid` and the live children of `pid`.
std::vector<pid_t> live_in_group_or_children(pid_t pid);

} // namespace quillmark::testing
