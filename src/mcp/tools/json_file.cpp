// Reading one small JSON document, never more of the file than the bound.
#include "mcp/tools/json_file.h"

#include "config/paths/text_file.h"

namespace quillmark::mcp {

std::optional<base::Json> parse_json_value(const std::filesystem::path& path) {
    // The reader refuses FIFOs and devices before opening them, so a stray special file at the
    // path cannot hang a status request, and it stops reading past the bound, however large
    // the file it opened.
    auto text = config::read_utf8_file(path, kMaxJsonFileBytes);
    if (!text.ok()) return std::nullopt;
    auto value = base::parse_json(*text);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
}

} // namespace quillmark::mcp
