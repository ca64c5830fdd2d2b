// The status lines of `quillmark hook session-start`: the index's size and freshness as the
// project snapshot of the MCP status tools gives them, or what to run when there is no index.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp/tools/status/project_snapshot.h"

namespace quillmark::cli::hook {

struct NoIndex {};
// The index exists but could not be opened; when this user's permissions are the cause, the
// permission missing, so that the advice is to grant it and never to remove the store.
struct OpenFailed {
    std::optional<std::string> missing_permission;
};
using IndexProbe = std::variant<NoIndex, OpenFailed, mcp::tools::status::ProjectSnapshot>;

// Opens the index read-only, never creating it; never fails.
IndexProbe probe_index(const std::filesystem::path& root);
std::vector<std::string> session_status_lines(const std::filesystem::path& root, const IndexProbe& probe);
std::vector<std::string> session_lines(const std::filesystem::path& root);

// Logs a step of the hook that failed, with its error; the hook goes on without it.
void warn(std::string_view message, const std::string& error);

} // namespace quillmark::cli::hook
