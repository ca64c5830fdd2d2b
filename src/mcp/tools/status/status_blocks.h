// The LLM and tracker blocks built from the session's status record: what serve judged at
// start-up, shown by the status and orientation tools. Neither can fail.
#pragma once

#include "base/json.h"
#include "mcp/session/server.h"

namespace quillmark::mcp {

// {"configured_url", "enabled", "resolution_source", "resolved_url"} as the session resolved
// the tracker at start-up; null without a status record.
base::Json tracker_endpoint_block(const McpServer& server);

} // namespace quillmark::mcp

namespace quillmark::mcp::tools::status {

// {"allow_live_provider", "cache_max_age_days", "enabled", "live", "next_action", "provider"}:
// the LLM posture serve judged at start-up, next_action null while live; null without a
// status record.
base::Json llm_policy_block(const McpServer& server);

} // namespace quillmark::mcp::tools::status
