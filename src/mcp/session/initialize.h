// The initialize result of a full session and the instructions it carries: what the server is,
// how ids look, where the deeper guidance lives and which tools this session offers.
#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"

namespace quillmark::mcp {

// The newest protocol revision, answered to a client that asks for one this server does not know.
inline constexpr const char* kProtocolVersion = "2025-11-25";
inline constexpr const char* kServerName = "quillmark";
inline constexpr const char* kServerVersion = "1.2.0";

// The paragraph on the write gate that a session with write tools off carries (839 bytes): what
// is gated, and what the configuration setters may and may not change without write tools.
extern const char* const kWriteGateNote;

// The instructions text: its tool list is the session's tools/list.
std::string instructions_text(bool enable_write_tools);

// The revision to answer an initialize request with: the one its params ask for when what this
// server sends is valid under it (a client that knows only older revisions refuses a newer
// answer), else kProtocolVersion.
std::string_view answered_protocol_version(const base::Json* params);

// {"capabilities", "instructions", "protocolVersion", "serverInfo"} of a full session.
base::Json server_instructions(bool enable_write_tools, std::string_view protocol_version = kProtocolVersion);

// {"capabilities", "instructions", "protocolVersion", "serverInfo"}, the capabilities offering
// prompts and tools, and resources only when `offers_resources` (a degraded session has none).
base::Json initialize_result(bool offers_resources, std::string instructions, std::string_view protocol_version);

} // namespace quillmark::mcp
