// The managed instruction block in CLAUDE.md and AGENTS.md: its verdict per file and the upsert
// that refreshes our span and never touches the user's text or another tool's span.
#pragma once

#include <filesystem>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::agents {

enum class InstructionBlockStatus { Missing, Present, Drifted, Malformed, Duplicated };

struct InjectOutcome {
    std::vector<std::filesystem::path> skipped_symlinks;
    bool changed = false;
};

// Never fails and never writes.
InstructionBlockStatus inspect_instruction_block(const std::filesystem::path& path);

// CLAUDE.md, then AGENTS.md, in the root. A symbolic link is skipped with a warning on
// standard error.
base::Result<InjectOutcome> upsert_instruction_block(const std::filesystem::path& root);

} // namespace quillmark::agents
