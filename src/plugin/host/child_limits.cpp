// Computing the plug-in child's limits and registering them on its command.
#include "plugin/host/child_limits.h"

#include <unistd.h>

#include <algorithm>

namespace quillmark::plugin::host {

// Works out how much memory, how many open files and how many processes a plug-in child may use,
// and writes the result into its process spec. The manifest is first reduced to plain values,
// which are turned into kernel limits only at installation. The user's running tasks are counted
// at that point, so the process limit reflects the load just before the spawn.
ChildLimits child_limits_for(const manifest::Manifest& manifest) {
    const auto& runtime = manifest.capabilities.runtime;
    ChildLimits limits;
    limits.limit_processes = !runtime.pyright.has_value();
    std::uint64_t rss = runtime.expected_max_rss_mb;
    // A manifest can lower the ceiling but not raise it: 512 stays 512, while 0 and 4096 both give
    // 2048.
    limits.address_space_mib = rss >= 1 && rss < kMaxAddressSpaceMib ? rss : kMaxAddressSpaceMib;
    return limits;
}

rlim_t address_space_bytes(std::uint64_t mib) {
    if (mib > kMaxShiftableMib) return RLIM_INFINITY;
    return static_cast<rlim_t>(mib << 20);
}

rlim_t process_limit(std::uint64_t headroom, std::optional<std::uint64_t> user_tasks, rlim_t hard_limit) {
    std::uint64_t wanted = headroom;
    // Saturates instead of wrapping round to a tiny limit; 100 running tasks with a headroom of 32
    // give 132.
    if (user_tasks) wanted = *user_tasks > UINT64_MAX - headroom ? UINT64_MAX : *user_tasks + headroom;
    if (hard_limit != RLIM_INFINITY) wanted = std::min<std::uint64_t>(wanted, hard_limit);
    // The kernel reads RLIM_INFINITY as no limit at all; a count that large is not one.
    if (wanted >= RLIM_INFINITY) return RLIM_INFINITY - 1;
    return static_cast<rlim_t>(wanted);
}

void install_resource_limits(base::ProcessSpec& spec, const ChildLimits& limits) {
    spec.limits.address_space_bytes = address_space_bytes(limits.address_space_mib);
    spec.limits.open_files = static_cast<rlim_t>(limits.max_open_files);
    if (!limits.limit_processes) return;
    struct rlimit current {};
    // When the hard limit cannot be read, RLIM_INFINITY makes process_limit skip its clamp.
    rlim_t hard = ::getrlimit(RLIMIT_NPROC, &current) == 0 ? current.rlim_max : RLIM_INFINITY;
    spec.limits.processes = process_limit(limits.max_processes, user_task_count(::getuid()), hard);
}

} // namespace quillmark::plugin::host
