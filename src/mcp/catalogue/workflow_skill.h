// The workflow skill: the Markdown guide to using the MCP tools that prompts/get returns for
// "quillmark-workflow" and that install writes, byte for byte, as the skill pack's SKILL.md.
#pragma once

#include <string_view>

namespace quillmark::mcp {

// The whole document, UTF-8, ending with one line feed; the bytes live for the whole program.
std::string_view workflow_skill_text();

} // namespace quillmark::mcp
