// The part of starting a child done before fork: the executable resolved, and argv, envp and
// limits built, so that the forked child only makes system calls and never allocates.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/process/process.h"

namespace quillmark::base::detail {

struct LaunchPlan {
    std::string executable; // absolute
    std::vector<std::string> argv;
    std::vector<std::string> envp; // "NAME=value"
    std::optional<std::string> cwd;
    std::vector<std::pair<int, rlim_t>> limits; // resource, value for soft and hard
};

// Resolves and validates everything `spec` names; errors carry a SpawnError.
Result<LaunchPlan> prepare_launch(const ProcessSpec& spec);

// The environment `spec` gives the child: its own or the program's, with the changes applied.
Result<std::vector<std::string>> child_environment(const ProcessSpec& spec);

// What exec's own lookup uses when PATH is unset.
inline constexpr std::string_view kDefaultPathList = "/bin:/usr/bin";

// `program` found in the colon-separated `path_list` as an executable regular file.
std::optional<std::string> find_on_path(const std::string& program, const std::string& path_list);

// Why `program` could not be started as exec would find it now: a bare name not on this
// process's PATH, or a path that is missing, not a regular file or not executable. Nothing when
// it can be.
std::optional<std::string> unresolvable_reason(const std::string& program);

Error spawn_error(const std::string& program, int error_number, std::string reason);

} // namespace quillmark::base::detail

namespace quillmark::base::detail {

// Everything the forked child needs, as plain pointers into memory the parent built.
struct ChildSetup {
    const char* executable = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr; // none: stay where the program is
    const std::pair<int, rlim_t>* limits = nullptr;
    std::size_t limit_count = 0;
    int stdio[3] = {-1, -1, -1}; // the descriptor to install as 0, 1, 2; -1 inherits
    int report_fd = -1;          // close-on-exec write end: silent on success
    bool own_process_group = true;
    int parent_death_signal = 0; // 0: none
    pid_t parent_pid = -1;       // the forking process, to catch a parent that died before the signal was set
};

// The step at which the child failed before its program ran.
enum class ChildStep : std::int32_t { Signals = 1, ProcessGroup, Stdio, Chdir, CloseFds, Limit, Exec, ParentDeath };

// Written once to the report pipe when the child cannot exec; `detail` names the resource
// of a failed limit.
struct ChildReport {
    std::int32_t step;
    std::int32_t error_number;
    std::int32_t detail;
};

// Closes every descriptor above 2 except `keep` by listing /proc/self/fd (or, without /proc,
// every number below the open-files limit): the fallback where close_range is missing.
void close_fds_by_listing(int keep) noexcept;

// Runs in the forked child: only async-signal-safe calls, no allocation. Never returns.
[[noreturn]] void exec_child(const ChildSetup& setup) noexcept;

} // namespace quillmark::base::detail
