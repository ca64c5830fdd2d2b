// Layout of an error chain for people reading a terminal.
#include "cli/entry/error_report.h"

#include <string_view>

#include <fmt/format.h>

namespace quillmark::cli {
namespace {

// Writes `message` after `prefix`; every further line of the message starts with `indent`, so
// a multi-line cause stays visibly under its own heading.
void append_indented(std::string& out, std::string_view prefix, std::string_view indent, std::string_view message) {
    out += prefix;
    size_t start = 0;
    while (true) {
        size_t newline = message.find('\n', start);
        if (newline == std::string_view::npos) {
            out += message.substr(start);
            break;
        }
        out += message.substr(start, newline + 1 - start);
        out += indent;
        start = newline + 1;
    }
    out += '\n';
}

} // namespace

std::string render_error_chain(const base::Error& error) {
    std::string out = "Error: ";
    out += error.message();
    const std::vector<std::string> causes = error.causes();
    if (causes.empty()) return out + '\n';
    out += "\n\nCaused by:\n";
    if (causes.size() == 1) {
        append_indented(out, "    ", "    ", causes.front());
        return out;
    }
    for (size_t i = 0; i < causes.size(); ++i) append_indented(out, fmt::format("{:>5}: ", i), "       ", causes[i]);
    return out;
}

} // namespace quillmark::cli
