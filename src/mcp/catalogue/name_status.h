// Lines of `git diff --name-status -M`: the change status of each file and its current path
// (the new one of a rename or copy), with git's C-style quoting of unusual paths undone. Pure:
// the caller runs git.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::mcp {

struct NameStatusEntry {
    std::string status; // one character: the first of the status field (M, A, D, R, C, ...)
    std::string path;

    bool operator==(const NameStatusEntry&) const = default;
};

// Nothing for a line without the expected shape (no status, no path).
std::optional<NameStatusEntry> parse_name_status_line(std::string_view line);

// Every line of the output (split at line feeds, one carriage return before each dropped) that
// parses, in output order.
std::vector<NameStatusEntry> parse_name_status_output(std::string_view output);

} // namespace quillmark::mcp
