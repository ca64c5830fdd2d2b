// Operating-system limits every plug-in process starts under: address space, open files and,
// unless the manifest declares a pyright runtime, the user's process count. They are set in the
// child between fork and exec, so they bind the plug-in from its first instruction.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "base/process/process.h"
#include "plugin/manifest/manifest.h"

namespace quillmark::plugin::host {

inline constexpr std::uint64_t kMaxAddressSpaceMib = 2048;
inline constexpr std::uint64_t kMaxOpenFiles = 256;
inline constexpr std::uint64_t kMaxProcesses = 32;
// Above this many MiB the shift into bytes would overflow; such a limit means unlimited.
inline constexpr std::uint64_t kMaxShiftableMib = (std::uint64_t{1} << 44) - 1;

struct ChildLimits {
    bool limit_processes = true;
    // Processes the plug-in may add to those its user already runs (see process_limit).
    std::uint64_t max_processes = kMaxProcesses;
    std::uint64_t address_space_mib = kMaxAddressSpaceMib;
    std::uint64_t max_open_files = kMaxOpenFiles;
};

// From the manifest: `expected_max_rss_mb` when it lies between 1 and 2047, else 2048 MiB;
// 256 open files; the process limit unless a pyright runtime is declared.
ChildLimits child_limits_for(const manifest::Manifest& manifest);

// The MiB value in bytes, or RLIM_INFINITY where the shift would overflow.
rlim_t address_space_bytes(std::uint64_t mib);

// The kernel counts every task (process or thread) of the real user against RLIMIT_NPROC, so a
// flat limit would stop a plug-in of any user who already runs more tasks than it: the limit is
// the user's current task count plus `headroom`, never above the current hard limit (which an
// unprivileged process cannot raise). Without a count it is `headroom` alone.
rlim_t process_limit(std::uint64_t headroom, std::optional<std::uint64_t> user_tasks, rlim_t hard_limit);

// The tasks whose real user is `uid`, summed from the Threads lines of /proc/<pid>/status;
// nothing when /proc cannot be listed.
std::optional<std::uint64_t> user_task_count(uid_t uid);

// Registers the limits on the command, applied in the child in the order address space, open
// files, processes; a limit that cannot be set makes the spawn fail with that error.
void install_resource_limits(base::ProcessSpec& spec, const ChildLimits& limits);

} // namespace quillmark::plugin::host
