// Linked into every test binary: a test that leaves the environment, the working directory, the
// umask or a signal disposition other than it found them fails, and the state is put back so
// that the tests after it (in any order, in one process) start from the same place.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

struct ProcessState {
    std::vector<std::string> environment;
    std::string cwd;
    mode_t umask_bits = 0;
    std::array<struct sigaction, NSIG> actions{};
};

mode_t read_umask() {
    const mode_t bits = ::umask(022);
    ::umask(bits);
    return bits;
}

bool catchable(int sig) { return sig != SIGKILL && sig != SIGSTOP; }

ProcessState capture() {
    ProcessState state;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) state.environment.emplace_back(*entry);
    std::sort(state.environment.begin(), state.environment.end());
    std::error_code ec;
    state.cwd = std::filesystem::current_path(ec).string();
    state.umask_bits = read_umask();
    for (int sig = 1; sig < NSIG; ++sig)
        if (catchable(sig)) ::sigaction(sig, nullptr, &state.actions[sig]);
    return state;
}

// The flags matter only to a handler: signal() sets SA_RESTART even when it puts back SIG_DFL.
bool same_action(const struct sigaction& a, const struct sigaction& b) {
    if (a.sa_handler != b.sa_handler) return false;
    if (a.sa_handler == SIG_DFL || a.sa_handler == SIG_IGN) return true;
    return a.sa_flags == b.sa_flags;
}

std::vector<std::string> only_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

void restore_environment(const std::vector<std::string>& wanted) {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        names.push_back(text.substr(0, text.find('=')));
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
    for (const auto& entry : wanted) {
        const auto eq = entry.find('=');
        ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

class ProcessGuard : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { m_before = capture(); }

    // Runs before the result printer's OnTestEnd, so a failure added here belongs to the test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        const ProcessState after = capture();
        if (after.environment != m_before.environment) {
            std::string text;
            for (const auto& entry : only_in(m_before.environment, after.environment)) text += "\n  was: " + entry;
            for (const auto& entry : only_in(after.environment, m_before.environment)) text += "\n  now: " + entry;
            ADD_FAILURE() << "the test changed the environment:" << text;
            restore_environment(m_before.environment);
        }
        if (after.cwd != m_before.cwd) {
            ADD_FAILURE() << "the test left the working directory at " << after.cwd << ", not " << m_before.cwd;
            std::error_code ec;
            std::filesystem::current_path(m_before.cwd, ec);
        }
        if (after.umask_bits != m_before.umask_bits) {
            ADD_FAILURE() << "the test left the umask at 0" << std::oct << after.umask_bits << ", not 0"
                          << m_before.umask_bits;
            ::umask(m_before.umask_bits);
        }
        for (int sig = 1; sig < NSIG; ++sig) {
            if (!catchable(sig) || same_action(after.actions[sig], m_before.actions[sig])) continue;
            ADD_FAILURE() << "the test changed the disposition of signal " << sig << " (" << ::strsignal(sig) << ")";
            ::sigaction(sig, &m_before.actions[sig], nullptr);
        }
    }

private:
    ProcessState m_before;
};

// The test binaries run as the program does, with SIGPIPE ignored, so a test that writes to a
// closed pipe sees EPIPE instead of ending the binary, and no test needs to change it.
const bool kInstalled = [] {
    ::signal(SIGPIPE, SIG_IGN);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessGuard);
    return true;
}();

} // namespace
