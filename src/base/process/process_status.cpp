// How a child ended, from its wait status, and the words for it.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include "base/process/process.h"

namespace quillmark::base {

ExitStatus ExitStatus::from_wait_status(int status) {
    if (WIFSIGNALED(status)) return signalled(WTERMSIG(status), WCOREDUMP(status));
    return exited(WEXITSTATUS(status));
}

std::string ExitStatus::to_string() const {
    if (m_signal == 0) return "exit status: " + std::to_string(m_code);
    std::string out = "signal: " + std::to_string(m_signal);
    if (const char* abbrev = ::sigabbrev_np(m_signal)) out += std::string(" (SIG") + abbrev + ")";
    if (m_core_dumped) out += " (core dumped)";
    return out;
}

} // namespace quillmark::base
