/*
 * Reads an entity's source from disk for use in a prompt, and builds the summary that stands in
 * when the provider's text is not JSON. A read ends in an excerpt, in a ContentDrift, or in an
 * empty string when there is no path, no readable file or no valid UTF-8. The content hash is
 * compared before the text is checked or cut.
 */
#include "mcp/tools/summary/source_excerpt.h"

#include <vector>

#include "base/json/json.h"
#include "base/utf8/utf8.h"
#include "llm/core/token_estimate.h"
#include "mcp/tools/shared/site_source.h"

namespace quillmark::mcp {
namespace {

constexpr std::string_view kStructuralNote =
    "LLM summary unavailable (provider returned non-JSON); deterministic structural summary derived from the entity "
    "source.";

// The lines of `text`, each keeping its line feed.
std::vector<std::string_view> lines_with_feeds(std::string_view text) {
    // "a\nb" gives "a\n" and "b"; a final line feed opens no further line, and empty text gives
    // none.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string entity_lines(const storage::EntityRecord& entity, std::string_view text) {
    const auto& first = entity.source_line_start;
    const auto& last = entity.source_line_end;
    // A missing or reversed range falls back to the whole text, as does a start past the last
    // line.
    if (!first || !last || *first < 1 || *last < *first) return std::string(text);
    const auto lines = lines_with_feeds(text);
    const auto count = static_cast<std::int64_t>(lines.size());
    if (*first > count) return std::string(text);
    std::string out;
    for (std::int64_t n = *first; n <= std::min(*last, count); ++n) out += lines[static_cast<std::size_t>(n - 1)];
    return out;
}

} // namespace

SourceExcerpt read_source_excerpt(const std::filesystem::path& project_root, const storage::EntityRecord& entity) {
    if (!entity.source_file_path) return std::string();
    const std::optional<std::string> bytes = read_source_file(project_root, *entity.source_file_path);
    if (!bytes) return std::string();
    if (entity.content_hash) {
        // Drift needs both hashes; if either is absent the excerpt is read without this check.
        if (auto current = current_content_hash(entity, *bytes); current && *current != *entity.content_hash)
            return ContentDrift{entity.id, *entity.content_hash, std::move(*current)};
    }
    // Placed after the hash test so that a file that changed into invalid UTF-8 still counts as
    // drifted.
    if (!base::utf8::is_valid(*bytes)) return std::string();
    const std::string excerpt = entity_lines(entity, *bytes);
    return std::string(llm::first_scalars(excerpt, kExcerptMaxCharacters));
}

std::string structural_summary(const storage::EntityRecord& entity, std::string_view source) {
    const std::string_view head = llm::first_scalars(source, kStructuralHeadCharacters);
    const bool truncated = head.size() < source.size();
    base::Json summary = {{"entity_kind", entity.kind},
                          {"kind", "structural-fallback"},
                          {"note", kStructuralNote},
                          {"qualified_name", entity.name},
                          {"short_name", entity.short_name},
                          {"source_head", truncated ? std::string(head) + "\u2026" : std::string(head)},
                          {"source_truncated", truncated}};
    return base::dump_compact(summary);
}

} // namespace quillmark::mcp
