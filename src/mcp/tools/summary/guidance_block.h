// The guidance an entity's summary prompt carries: the sheets that apply to it, rendered one
// block each, and the fingerprint under which the summary cache keeps answers given with it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::summary {

// The unexpired sheets attached to `entity` by a guides edge or selecting it by a match rule, in
// the sheet list's order, each with a non-blank string `content`: "Guidance sheet {id}:\n{trimmed
// content}", joined with "\n\n"; empty when none applies.
base::Result<std::string> compose_guidance_block(storage::Connection& conn, const storage::EntityRecord& entity,
                                                 const std::filesystem::path& project_root, std::string_view now);

// "guidance-empty" for a blank text, else "guidance:" and the BLAKE3 hex of the untrimmed text.
std::string guidance_fingerprint(std::string_view guidance);

} // namespace quillmark::mcp::tools::summary
