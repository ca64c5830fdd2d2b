// The LLM block of project_status_get and of the orientation pack's health: the posture serve
// judged at start-up, as the session's status record holds it.
#pragma once

#include "base/json/json.h"
#include "mcp/session/server.h"

namespace quillmark::mcp::tools::status {

// {"allow_live_provider", "cache_max_age_days", "enabled", "live", "next_action", "provider"}:
// the LLM posture serve judged at start-up, next_action null while live; null without a
// status record.
base::Json llm_policy_block(const McpServer& server);

} // namespace quillmark::mcp::tools::status
