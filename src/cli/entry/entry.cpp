#include "cli/entry/entry.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/log/log.h"
#include "cli/command_line/command_line.h"
#include "cli/entry/dispatch.h"
#include "cli/entry/dotenv.h"
#include "cli/entry/error_report.h"
#include "cli/report/stdout_text.h"

namespace quillmark::cli {
namespace {

// A write to a closed pipe must fail with an error instead of killing the process, and a closed
// standard stream must not let the next opened file take its number (a log line would land in it).
void prepare_process() {
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open returns the lowest free number, which is this one; it stays inheritable on purpose.
        int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

void install_logger() {
    auto filter = base::log::filter_from_env_value(std::getenv(base::log::kLogFilterVariable));
    // Colour codes are noise in a file or a pipe (what an MCP client captures from serve), so
    // they go only to a terminal, and not there either while NO_COLOR holds a value.
    const char* no_color = std::getenv("NO_COLOR");
    bool colours = ::isatty(STDERR_FILENO) == 1 && (no_color == nullptr || *no_color == '\0');
    if (!base::log::install(std::move(filter), colours)) {
        write_stderr("Unable to install global subscriber\n");
        std::abort();
    }
}

int run(int argc, char** argv) {
    auto parsed = parse_command_line(argc, argv);
    if (auto* early = std::get_if<args::EarlyExit>(&parsed)) {
        (early->to_stderr ? write_stderr : write_stdout)(early->text);
        return early->status;
    }
    Cli cli = std::move(std::get<Cli>(parsed));
    if (loads_dotenv(cli.command)) load_dotenv_from_cwd();
    install_logger();

    auto outcome = dispatch(std::move(cli));
    if (outcome.ok()) return *outcome;
    write_stderr(render_error_chain(outcome.error()));
    return 1;
}

} // namespace

int process_entry(int argc, char** argv) {
    prepare_process();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        write_stderr(std::string("Error: internal failure: ") + e.what() + "\n");
    } catch (...) {
        write_stderr("Error: internal failure\n");
    }
    return 1;
}

} // namespace quillmark::cli
