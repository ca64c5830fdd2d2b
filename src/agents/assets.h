// The texts that install writes, built into the program from src/agents/assets/ byte for byte,
// and the workflow skill, which the MCP catalogue holds.
#pragma once

#include <string_view>

namespace quillmark::agents {

// The workflow skill pack's SKILL.md: the text prompts/get serves.
std::string_view skill_md();
// The Markdown of the managed instruction block, ending with a line feed.
std::string_view instructions_block();
// The store directory's .gitignore.
std::string_view store_gitignore();

} // namespace quillmark::agents
