// The signals that ask the program to end (SIGTERM, SIGINT, SIGHUP) taken as events rather than
// left to kill the process, so that a long-running command can end as it would at the end of its
// input: files it published removed, writers finished.
#pragma once

#include <signal.h>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::base {

class StopSignals {
public:
    // Blocks the three signals in the calling thread, and so in every thread it starts from now
    // on, and opens a descriptor that becomes readable when one arrives. Call before the first
    // thread is started: a thread started earlier still dies of them. Children get their own
    // mask reset when they start.
    static Result<StopSignals> block();

    StopSignals(StopSignals&& other) noexcept;
    StopSignals& operator=(StopSignals&&) = delete;
    StopSignals(const StopSignals&) = delete;
    // Drops the signals still pending and restores the mask the thread had before.
    ~StopSignals();

    // Readable while a signal waits to be taken.
    int fd() const { return m_fd.get(); }
    // Never waits: how many of the signals arrived since the last call.
    int take();

private:
    StopSignals(UniqueFd fd, sigset_t previous) : m_fd(std::move(fd)), m_previous(previous) {}

    UniqueFd m_fd;
    sigset_t m_previous;
    bool m_active = true;
};

} // namespace quillmark::base
