/*
 * Sets up the command and environment of the program under test, runs it to its end and hands back
 * its output with a single status number. run_quillmark builds on quillmark_spec, so a test that
 * starts the program itself from that spec gets the same environment.
 */
#include "support/run_program.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "base/process/process.h"
#include "test_paths.h"

namespace quillmark::testing {

base::ProcessSpec quillmark_spec(const std::vector<std::string>& args, const ProgramOptions& options) {
#ifdef QUILLMARK_BINARY
    base::ProcessSpec spec(QUILLMARK_BINARY);
#else
    base::ProcessSpec spec("quillmark");
#endif
    spec.args = args;
    spec.cwd = options.cwd;
    const char* path = std::getenv("PATH");
    const char* home = std::getenv("HOME");
    spec.env = std::vector<std::string>{std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                        std::string("HOME=") + (home ? home : "/root"), "NO_COLOR=1"};
    spec.env_changes = options.env;
    return spec;
}

ProgramRun run_quillmark(const std::vector<std::string>& args, const ProgramOptions& options) {
    base::ProcessSpec spec = quillmark_spec(args, options);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto captured = base::run_capture(spec, options.stdin_text, deadline);
    // Only a failed run throws; a nonzero exit is an ordinary result.
    if (!captured) throw std::runtime_error(captured.error().joined());
    ProgramRun run;
    run.out = captured->stdout_bytes;
    run.err = captured->stderr_bytes;
    // A child ended by SIGKILL, signal 9, has no exit code and yields 128 + 9 = 137.
    if (auto code = captured->status.code()) run.status = *code;
    else run.status = 128 + captured->status.signal().value_or(0);
    return run;
}

} // namespace quillmark::testing
