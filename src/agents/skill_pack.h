// The quillmark-workflow skill pack: SKILL.md and its .fingerprint, installed under a skills
// base directory of the project and swapped in whole when the installed copy has drifted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::agents {

enum class SkillPackStatus { Current, Missing, Drifted };

inline constexpr std::string_view kClaudeSkillsBase = ".claude/skills";
inline constexpr std::string_view kCodexSkillsBase = ".agents/skills";

// BLAKE3 over "SKILL.md", a zero byte, the document and a zero byte, as 64 hex digits.
std::string skill_fingerprint_of(std::string_view document);
// The fingerprint of the embedded SKILL.md.
std::string skill_fingerprint();
// The fingerprint of the pack directory's SKILL.md as it is on disk, or nothing.
std::optional<std::string> installed_skill_fingerprint(const std::filesystem::path& pack_dir);

// Both installed copies judged against the embedded one. Never fails and never writes.
SkillPackStatus check_skill_pack(const std::filesystem::path& root);

// Installs the pack under each base (relative to the canonical root) whose copy is not current;
// true when one was written.
base::Result<bool> install_skill_pack(const std::filesystem::path& root, const std::vector<std::string>& bases);

} // namespace quillmark::agents
