// The server's one prompt (the workflow skill) and one resource (the live context snapshot).
#pragma once

#include <optional>

#include "base/json/json.h"

namespace quillmark::mcp {

inline constexpr const char* kWorkflowPromptName = "quillmark-workflow";
inline constexpr const char* kContextResourceUri = "quillmark://context";

// {"prompts": [...]}, the result value only.
base::Json list_prompts();
// The whole response: the skill text for the name "quillmark-workflow", else -32602.
base::Json get_prompt(const base::Json& id, const std::optional<base::Json>& params);
// {"resources": [...]}, the result value only.
base::Json list_resources();

} // namespace quillmark::mcp
