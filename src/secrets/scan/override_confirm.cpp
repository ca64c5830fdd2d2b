// The interactive override confirmation.
#include "secrets/scan/override_confirm.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files/fd.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "secrets/scan/override_mode.h"

namespace quillmark::secrets {
namespace {

// One byte at a time, so that nothing after the line is taken from standard input.
std::optional<std::string> read_stdin_line() {
    std::string line;
    for (;;) {
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A signal can interrupt the wait before any byte has arrived; that is neither an answer
        // nor an error, so the read is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // An answer cut off by end of input, without its line feed, still counts; only end of
        // input before the first byte gives none.
        if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        line += c;
        if (c == '\n') return line;
    }
}

} // namespace

ConfirmationIo standard_confirmation_io() {
    return ConfirmationIo{
        // A prompt standard error cannot take leaves the answer to decide.
        [](std::string_view text) { (void)base::write_all(STDERR_FILENO, text); },
        [] {},
        [] { return ::isatty(STDIN_FILENO) == 1; },
        [] { return read_stdin_line(); },
    };
}

std::string override_refusal_line() {
    return fmt::format("{}: --allow-unredacted-secrets requires confirmation\n", kOverrideUnconfirmedCode);
}

OverrideAnswer confirm_override(const std::vector<std::string>& listing, const ConfirmationIo& io) {
    for (const std::string& line : listing) io.write_error(line + "\n");
    auto refuse = [&] {
        io.write_error(override_refusal_line());
        return OverrideAnswer::Refused;
    };
    // Tested after the listing is written, so that a run without a terminal still shows which
    // detections led to the refusal.
    if (!io.input_is_terminal()) return refuse();
    io.write_error(fmt::format("Type '{}' to proceed: ", kConfirmationPhrase));
    // The prompt ends without a line feed, so a buffering stream could hold it back while the read
    // below waits.
    io.flush_error();
    std::optional<std::string> answer = io.read_line();
    if (!answer || !base::utf8::is_valid(*answer)) return refuse();
    // The line feed that read_stdin_line keeps is trimmed here. Case and inner spacing must match
    // the phrase.
    if (base::trim_unicode_whitespace(*answer) != kConfirmationPhrase) return refuse();
    return OverrideAnswer::Confirmed;
}

} // namespace quillmark::secrets
