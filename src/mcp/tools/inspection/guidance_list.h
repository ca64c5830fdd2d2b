// `entity_guidance_list`: the unexpired guidance sheets that apply to one entity, by an explicit
// `guides` edge or a matching rule, broadest scope first, each with the reasons it applies.
// Rules on taint groups are never guessed: meeting one adds a note instead.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::inspection {

// The most guidance sheets one call reads.
inline constexpr std::size_t kGuidanceScanCap = 2000;

// Reads `id`, `limit` and `offset` (default 50, at most 200), takes the session clock's time,
// then runs the body on a pooled read.
ToolOutcome entity_guidance_list_tool(const ToolCall& call);

// `now` is the session clock's text ("unix:" and seconds); sheets that expired before it are
// left out.
base::Result<base::Json> list_entity_guidance(storage::Connection& conn, std::string_view id,
                                              const std::filesystem::path& project_root, std::string_view now,
                                              const PageArgs& page);

} // namespace quillmark::mcp::tools::inspection
