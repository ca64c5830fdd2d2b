// A running `quillmark serve` with all three streams piped, for the tests that talk to it one
// message at a time, keep its input open, or hang up on its output. Every wait has a deadline,
// and a child still running at the end is killed with its group, so a hang fails one test
// instead of stalling the suite.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process/process.h"
#include "support/run_program.h"

namespace quillmark::testing {

class ServeSession {
public:
    static constexpr std::chrono::seconds kDeadline{30};

    // Starts `quillmark serve <args>` in the same minimal environment as run_quillmark, with
    // the working directory and environment changes of `options` (its input is not used).
    explicit ServeSession(const std::vector<std::string>& args, const ProgramOptions& options = {});

    // Writes all of `bytes`; false when the child stopped reading (or the deadline passed).
    bool write(std::string_view bytes);
    // The next line of standard output without its line feed; none at its end or the deadline.
    std::optional<std::string> read_line();
    // The next Content-Length frame, header block and body as written; none at the end or the
    // deadline.
    std::optional<std::string> read_frame();
    void close_stdin();
    // Sends `signal` to the child alone, or with `group` to its whole process group.
    void signal(int signal, bool group = false);
    // Hangs up on standard output: the child's next write finds no reader.
    void close_stdout();
    // True when standard output is still open and the child still runs after `settle`. Never
    // fails a slow child: waiting longer only gives a wrong exit more time to show.
    bool still_running_after(std::chrono::milliseconds settle);
    // The exit status (128 + signal for a signalled child), or none when the child was still
    // running at the deadline and had to be killed.
    std::optional<int> wait(std::chrono::milliseconds timeout = kDeadline);

    // Reads on until standard error holds `text` (true), or its end or the deadline (false).
    bool wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout = kDeadline);

    // What standard output and standard error held so far and was not read.
    const std::string& out() const { return m_out_bytes; }
    const std::string& err() const { return m_err_bytes; }

private:
    // Moves bytes between the pipes until `done` holds, every pipe is closed, or the deadline.
    template <class Done>
    bool pump(base::Deadline deadline, Done done);
    void pump_once(int timeout_ms);

    base::Child m_child;
    base::UniqueFd m_in, m_out, m_err;
    std::string m_pending_in, m_out_bytes, m_err_bytes;
    bool m_input_refused = false;
};

} // namespace quillmark::testing
