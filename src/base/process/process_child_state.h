// What a Child handle owns, shared between the files that start, wait for and signal it.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>

#include "base/files/fd.h"
#include "base/process/process.h"

namespace quillmark::base {

struct Child::State {
    pid_t pid = -1;
    bool own_group = true;
    UniqueFd pidfd; // invalid where pidfd_open is unavailable
    UniqueFd in;
    UniqueFd out;
    UniqueFd err;

    // Reaping and signalling both happen under this lock, so a signal can never reach a pid
    // that was reaped (and may since belong to another process).
    std::mutex mutex;
    bool reaped = false;
    std::optional<ExitStatus> status; // set when reaped, unless the status was lost
};

} // namespace quillmark::base
