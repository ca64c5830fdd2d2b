/*
 * Turns termination signals into reads from a signalfd. block masks them first, so that they stay
 * pending, then opens the descriptor. take reads it until empty, and the destructor does so before
 * restoring the mask, since a signal still pending could otherwise be delivered at that moment.
 */
#include "base/runtime/stop_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/errors/os_error.h"

namespace quillmark::base {
namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

Result<StopSignals> StopSignals::block() {
    const sigset_t set = stop_set();
    sigset_t previous;
    if (int err = ::pthread_sigmask(SIG_BLOCK, &set, &previous); err != 0) return os_error(err).context("block stop signals");
    int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return os_error(err).context("open stop signal descriptor");
    }
    return StopSignals(UniqueFd(fd), previous);
}

// The source turns inactive, so its destructor leaves the mask alone.
StopSignals::StopSignals(StopSignals&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_previous(other.m_previous), m_active(std::exchange(other.m_active, false)) {}

StopSignals::~StopSignals() {
    if (!m_active) return;
    (void)take();
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

// Standard signals do not queue: two SIGTERMs pending together count once, a SIGTERM and a SIGINT
// twice.
int StopSignals::take() {
    int taken = 0;
    signalfd_siginfo info{};
    for (;;) {
        ssize_t got = ::read(m_fd.get(), &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) {
            ++taken;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return taken;
    }
}

} // namespace quillmark::base
