// The entity source a summary prompt carries: its lines as they stand on disk, capped at 8000
// characters, or the content drift that forbids asking about them; and the deterministic
// summary written in place of an answer that is not JSON.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "storage/records.h"

namespace quillmark::mcp {

inline constexpr std::size_t kExcerptMaxCharacters = 8000;
inline constexpr std::size_t kStructuralHeadCharacters = 1200;

struct ContentDrift {
    std::string entity_id;
    std::string stored_content_hash;
    std::string current_content_hash;
};

using SourceExcerpt = std::variant<std::string, ContentDrift>;

// Reads the stored path inside `project_root` (what cannot be read so gives an empty excerpt
// and no drift check); drift when the stored and the current content hash differ; else the
// entity's lines (each with its line feed) or the whole text, at most 8000 characters.
SourceExcerpt read_source_excerpt(const std::filesystem::path& project_root, const storage::EntityRecord& entity);

// The compact JSON text of the structural summary of `entity` over `source`.
std::string structural_summary(const storage::EntityRecord& entity, std::string_view source);

} // namespace quillmark::mcp
