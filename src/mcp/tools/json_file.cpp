#include "mcp/tools/json_file.h"

#include "config/text_file.h"

namespace quillmark::mcp {

std::optional<base::Json> parse_json_value(const std::filesystem::path& path) {
    // The reader checks the bytes are UTF-8 and refuses FIFOs and devices before opening them,
    // so a stray special file at the path cannot hang a status request.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxJsonFileBytes) return std::nullopt;
    auto text = config::read_utf8_file(path);
    // Checked again on the bytes read, in case the file grew in between.
    if (!text.ok() || text->size() > kMaxJsonFileBytes) return std::nullopt;
    auto value = base::parse_json(*text);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
}

} // namespace quillmark::mcp
