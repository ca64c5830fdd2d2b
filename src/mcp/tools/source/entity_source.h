// The body of entity_source_get: an entity's exact source lines with a window of context around
// them, and the status that says whether the file still matches what the index recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::source {

// At most this many line rows per answer.
inline constexpr std::int64_t kMaxSourceWindowRows = 2000;

// What the index holds for the file that contains an entity.
struct FileFacts {
    std::optional<std::string> content_hash;
    std::optional<std::string> briefing_blocked;
};

// The file entity stored at `path`: the core plug-in's first, then the smallest id. A failed
// read counts as none.
std::optional<FileFacts> file_entity_facts(storage::Connection& conn, std::string_view path);

// Whether the context lines may be shown: the requested count, none ("unverified_context")
// when the file's hash is unknown, or the file's drift.
struct SourceContext {
    std::uint64_t context_lines = 0;
    std::optional<std::string> omitted_reason;
    std::optional<std::string> drift_current; // set on file drift: the whole file's hash now
};
SourceContext decide_source_context(const storage::EntityRecord& entity, std::uint64_t requested,
                                    const std::optional<std::string>& file_hash, std::string_view bytes);

// The result object for `entity`; never fails, every problem with the source is a status.
// Stored paths are read through the jail of `project_root`.
base::Json entity_source_result(storage::Connection& conn, const std::filesystem::path& project_root,
                                const storage::EntityRecord& entity, std::uint64_t requested_context_lines);

// Resolves `reference` (an entity id or SEI) and answers its result; none when it names no entity.
base::Result<std::optional<base::Json>> entity_source_lookup(storage::Connection& conn,
                                                             const std::filesystem::path& project_root,
                                                             std::string_view reference,
                                                             std::uint64_t requested_context_lines);

} // namespace quillmark::mcp::tools::source
