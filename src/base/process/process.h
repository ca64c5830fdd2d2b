// Child processes: what to start (ProcessSpec), starting it with fork/exec (spawn), the owning
// handle that waits for it and signals its process group (Child), and a capture helper that
// feeds standard input and collects standard output and error under a deadline (run_capture).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::base {

using Deadline = std::chrono::steady_clock::time_point;

// What one standard stream of the child is connected to.
enum class Stdio {
    Inherit, // the program's own stream
    Null,    // /dev/null
    Pipe,    // a pipe whose parent end the Child holds
};

// Limits set in the child before exec, soft and hard alike; an absent one is left as inherited.
struct ResourceLimits {
    std::optional<rlim_t> address_space_bytes; // RLIMIT_AS
    std::optional<rlim_t> open_files;          // RLIMIT_NOFILE
    std::optional<rlim_t> processes;           // RLIMIT_NPROC
    std::optional<rlim_t> cpu_seconds;         // RLIMIT_CPU
};

// A process to start. A program without a slash is looked up on the PATH of the child's
// environment before anything is forked.
struct ProcessSpec {
    std::string program;
    std::vector<std::string> args; // after argv[0], which is `program` as given
    std::optional<std::filesystem::path> cwd;
    // The complete environment as "NAME=value" entries; absent = the program's own.
    std::optional<std::vector<std::string>> env;
    // Applied in order on top of that environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    ResourceLimits limits;
    // A child leads a process group of its own so that it and everything it starts can be
    // signalled together. An interactive program (the user's editor) must stay in the
    // terminal's foreground group instead, to read the terminal and receive its signals.
    bool own_process_group = true;
    // Sent to the child when the thread that started it ends (PR_SET_PDEATHSIG), so a child
    // never outlives its owner, even one that is killed. It follows the forking thread, not
    // the process: set it only where the thread that spawns outlives the child.
    std::optional<int> parent_death_signal;

    explicit ProcessSpec(std::string program_name) : program(std::move(program_name)) {}

    ProcessSpec& arg(std::string value) {
        args.push_back(std::move(value));
        return *this;
    }
    ProcessSpec& set_env(std::string name, std::string value) {
        env_changes.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    ProcessSpec& remove_env(std::string name) {
        env_changes.emplace_back(std::move(name), std::nullopt);
        return *this;
    }
    // Starts from an empty environment; later set_env calls add to it.
    ProcessSpec& clear_env() {
        env.emplace();
        env_changes.clear();
        return *this;
    }
};

// Why a child could not be started. `error_number` is 0 when no system call failed (a program
// missing from PATH, an argument holding a NUL byte).
struct SpawnError {
    std::string program;
    int error_number = 0;
    std::string reason; // e.g. "No such file or directory (os error 2)" or "chdir /x: ..."

    std::string message() const { return "spawn " + program + ": " + reason; }
};

// How a reaped child ended.
class ExitStatus {
public:
    static ExitStatus exited(int code) { return ExitStatus(code, 0, false); }
    static ExitStatus signalled(int signal, bool core_dumped = false) { return ExitStatus(-1, signal, core_dumped); }
    // From a waitpid() status word.
    static ExitStatus from_wait_status(int status);

    bool success() const { return m_signal == 0 && m_code == 0; }
    std::optional<int> code() const { return m_signal == 0 ? std::optional<int>(m_code) : std::nullopt; }
    std::optional<int> signal() const { return m_signal != 0 ? std::optional<int>(m_signal) : std::nullopt; }
    bool core_dumped() const { return m_core_dumped; }

    // "exit status: 1", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
    std::string to_string() const;

    bool operator==(const ExitStatus&) const = default;

private:
    ExitStatus(int code, int signal, bool core) : m_code(code), m_signal(signal), m_core_dumped(core) {}
    int m_code;
    int m_signal;
    bool m_core_dumped;
};

// A started child process, owned: dropping an un-reaped Child kills its group and reaps it, so
// no zombie or stray process outlives the handle. Once reaped, the pid is never signalled
// again (it may belong to an unrelated process by then). Waiting and signalling may be called
// from different threads.
class Child {
public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const;
    // The child's process group when it leads one of its own.
    std::optional<pid_t> pgid() const;

    // The parent ends of the piped streams (invalid where the stream was not piped).
    UniqueFd& stdin_pipe();
    UniqueFd& stdout_pipe();
    UniqueFd& stderr_pipe();
    UniqueFd take_stdin() { return std::move(stdin_pipe()); }
    UniqueFd take_stdout() { return std::move(stdout_pipe()); }
    UniqueFd take_stderr() { return std::move(stderr_pipe()); }

    // The status if the child has ended (reaping it), without blocking.
    Result<std::optional<ExitStatus>> try_wait();
    // Blocks until the child ends and reaps it.
    Result<ExitStatus> wait();
    // As wait(), giving up at `deadline` with no status (the child keeps running).
    Result<std::optional<ExitStatus>> wait_for(Deadline deadline);
    // Whether the child ends by `deadline`, leaving it unreaped: until it is reaped its pid
    // cannot be reused, so its group can still be signalled safely (what it left behind there).
    Result<bool> wait_exit_for(Deadline deadline);

    // Sends `signal` to the child's whole process group (to the child alone when it shares the
    // terminal's group). A no-op once the child is reaped.
    Result<void> kill_group(int signal);
    // SIGKILL to the group, then reap.
    Result<ExitStatus> kill_and_reap();

    bool reaped() const;

    struct State;

private:
    friend Result<Child> spawn(const ProcessSpec& spec);
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Starts the process. Errors carry a SpawnError.
Result<Child> spawn(const ProcessSpec& spec);

struct CaptureLimits {
    std::optional<std::size_t> stdout_bytes; // bytes kept; the rest is read and dropped
    std::optional<std::size_t> stderr_bytes;
};

struct CapturedOutput {
    ExitStatus status = ExitStatus::exited(0);
    std::string stdout_bytes;
    std::string stderr_bytes;
    bool timed_out = false; // the deadline passed and the group was killed
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    std::size_t stdin_written = 0; // below the input's size when the child stopped taking it
};

// What run_capture does when the child closes its standard input (or exits) before taking all
// of it.
enum class UnreadInput {
    Drop,    // not an error: the rest is dropped and the run goes on
    EndRun,  // the run ends there: the process group is killed and the child reaped
};

// The pipe on which a run_capture read or write failed, carried by its error under the
// messages "write child standard input" and "read child output" (the system error below).
struct CaptureStreamError {
    enum class Stream { Stdin, Stdout, Stderr };
    Stream stream = Stream::Stdin;
    int error_number = 0;

    std::string message() const { return stream == Stream::Stdin ? "write child standard input" : "read child output"; }
};

// Starts `spec` with all three streams piped (whatever modes it names), writes `stdin_bytes`
// and closes standard input, and reads standard output and error together until both end.
// At the deadline the process group is killed and the child reaped. `stdin_written` tells
// how much of the input the child took.
Result<CapturedOutput> run_capture(const ProcessSpec& spec, std::string_view stdin_bytes,
                                   std::optional<Deadline> deadline = std::nullopt, CaptureLimits caps = {},
                                   UnreadInput unread = UnreadInput::Drop);

} // namespace quillmark::base
