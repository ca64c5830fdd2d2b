// Line splitting and content hashes over source text.
#include "mcp/tools/source/source_text.h"

#include <algorithm>
#include <cstdint>

#include "base/hash.h"
#include "mcp/tools/graph/interim_entity_rows.h"

namespace quillmark::mcp {

// The views point into the caller's buffer, which must outlive them. Blank lines inside the text
// are kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_source_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Without this break, npos + 1 would wrap to 0 and the loop would start over.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string_view nth_line_text(std::string_view text, std::size_t n) {
    if (n == 0) return {};
    std::size_t start = 0;
    for (std::size_t line = 1; line < n; ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
    if (start >= text.size()) return {};
    std::size_t end = text.find('\n', start);
    std::string_view out = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    return out;
}

std::string_view bounded_line_text(std::string_view line) {
    if (line.size() <= kMaxLineTextBytes) return line;
    // The line is longer than the limit here, so line[cut] exists. A three-byte character at bytes
    // 4095 to 4097 moves the cut from 4096 back to 4095, dropping the character whole.
    std::size_t cut = kMaxLineTextBytes;
    // A continuation byte (10xxxxxx) at the cut belongs to the character before it.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut);
}

std::optional<std::string> current_content_hash(const storage::EntityRecord& entity, std::string_view bytes,
                                                std::optional<std::string_view> text) {
    if ((entity.plugin_id == "core" && entity.kind == "file") || is_file_scope_entity(entity))
        return base::blake3_hex(bytes);
    if (!text || !entity.source_line_start || !entity.source_line_end) return std::nullopt;
    const std::int64_t first = *entity.source_line_start;
    const std::int64_t end = *entity.source_line_end;
    if (first < 1 || end < first) return std::nullopt;
    const auto lines = split_source_lines(*text);
    const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(lines.size()), end);
    if (first - 1 >= last) return std::nullopt;
    base::Blake3Hasher hasher;
    for (std::int64_t n = first; n <= last; ++n) {
        // The feed goes between lines and not after the last. As the split also drops a carriage
        // return, changing CRLF endings to LF leaves this hash as it was.
        if (n > first) hasher.update("\n");
        hasher.update(lines[static_cast<std::size_t>(n - 1)]);
    }
    return hasher.hex();
}

} // namespace quillmark::mcp
