// The operator's confirmation of an interactive secret override: the flagged detections listed
// on standard error, then, only when standard input is a terminal, the prompt and one answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::secrets {

// The streams of the confirmation, replaceable in tests.
struct ConfirmationIo {
    std::function<void(std::string_view)> write_error;        // standard error
    std::function<void()> flush_error;                         // errors are ignored
    std::function<bool()> input_is_terminal;                   // standard input
    std::function<std::optional<std::string>()> read_line;     // none: end of input or read error
};

// Standard error and standard input of the process.
ConfirmationIo standard_confirmation_io();

enum class OverrideAnswer { Confirmed, Refused };

// "QKRN-INFRA-SECRET-OVERRIDE-UNCONFIRMED: --allow-unredacted-secrets requires confirmation\n".
std::string override_refusal_line();

// Writes each listing line ("<display path>:<line> <rule id>") and a line feed, then asks for the
// confirmation phrase when standard input is a terminal. The answer, trimmed of Unicode white
// space, must equal the phrase exactly. Anything else (no terminal, end of input, a read error,
// bytes that are not UTF-8, another answer) refuses, and the refusal line is written.
OverrideAnswer confirm_override(const std::vector<std::string>& listing, const ConfirmationIo& io);

} // namespace quillmark::secrets
