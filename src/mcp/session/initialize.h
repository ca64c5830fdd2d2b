// The initialize result of a full session and the instructions it carries: what the server is,
// how ids look, where the deeper guidance lives and which tools this session offers.
#pragma once

#include <string>

#include "base/json.h"

namespace quillmark::mcp {

inline constexpr const char* kProtocolVersion = "2025-11-25";
inline constexpr const char* kServerName = "quillmark";
inline constexpr const char* kServerVersion = "1.2.0";

// The paragraph on the write gate that a session with write tools off carries (379 bytes).
extern const char* const kWriteGateNote;

// The instructions text: its tool list is the session's tools/list.
std::string instructions_text(bool enable_write_tools);

// {"capabilities", "instructions", "protocolVersion", "serverInfo"}; the params are not read.
base::Json server_instructions(bool enable_write_tools);

// {"capabilities", "instructions", "protocolVersion", "serverInfo"}, the capabilities offering
// prompts and tools, and resources only when `offers_resources` (a degraded session has none).
base::Json initialize_result(bool offers_resources, std::string instructions);

} // namespace quillmark::mcp
