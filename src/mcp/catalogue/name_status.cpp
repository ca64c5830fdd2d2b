/*
 * Turns git's tab-separated status lines into pairs of status and path. The output parser cuts the
 * text into lines and hands each to the line parser, which splits it at tabs, shortens the status
 * field to its first character, picks the path column and undoes quoting where there is some.
 * Lines that don't parse are dropped without an error.
 */
#include "mcp/catalogue/name_status.h"

#include "base/text/utf8.h"

namespace quillmark::mcp {

namespace {

// The fields of the line split at tabs, empty ones kept.
std::vector<std::string_view> tab_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return fields;
        }
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

// The length of the UTF-8 character that starts with `lead` (1 for a byte that starts none).
std::size_t utf8_char_length(unsigned char lead) {
    // Bytes 0x80 to 0xC1 and 0xF5 upward can't begin a well-formed character, so they fall through
    // to 1.
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    return 1;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The text between git's quotation marks with its escapes undone, as lossy UTF-8.
std::string unquote(std::string_view quoted) {
    std::string bytes;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        // A backslash at the very end is kept as it is, which also keeps the read of quoted[i + 1]
        // in range.
        if (c != '\\' || i + 1 == quoted.size()) {
            bytes.push_back(c);
            continue;
        }
        const char next = quoted[i + 1];
        if (is_octal(next)) {
            // Up to three octal digits make one byte: \303\251 takes two rounds and pushes 0xC3
            // and 0xA9, together one é. `i` moves over the digits here, and the loop's own step
            // covers the backslash.
            unsigned value = 0;
            std::size_t digits = 0;
            while (digits < 3 && i + 1 + digits < quoted.size() && is_octal(quoted[i + 1 + digits])) {
                value = value * 8 + static_cast<unsigned>(quoted[i + 1 + digits] - '0');
                ++digits;
            }
            bytes.push_back(static_cast<char>(value % 256));
            i += digits;
            continue;
        }
        char decoded = 0;
        switch (next) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case 'a': decoded = '\a'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'v': decoded = '\v'; break;
        default:
            bytes.push_back('\\');
            bytes.push_back(next);
            ++i;
            continue;
        }
        bytes.push_back(decoded);
        ++i;
    }
    // Converted only when all bytes are in place, since one character may be spread over several
    // octal escapes.
    return base::utf8::lossy(bytes);
}

} // namespace

std::optional<NameStatusEntry> parse_name_status_line(std::string_view line) {
    const auto fields = tab_fields(line);
    if (fields.size() < 2 || fields[0].empty()) return std::nullopt;
    const std::string_view status_field = fields[0];
    const std::size_t status_length =
        std::min(utf8_char_length(static_cast<unsigned char>(status_field[0])), status_field.size());
    std::string status(status_field.substr(0, status_length));
    // A rename such as R100, old, new has the old path in field 1 and the new one in field 2;
    // other statuses have their path in field 1.
    const std::size_t path_index = status == "C" || status == "R" ? 2 : 1;
    if (path_index >= fields.size() || fields[path_index].empty()) return std::nullopt;
    const std::string_view path = fields[path_index];
    // The size test keeps a lone quotation mark from counting as both ends, where size() - 2 would
    // wrap around.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        return NameStatusEntry{std::move(status), unquote(path.substr(1, path.size() - 2))};
    return NameStatusEntry{std::move(status), std::string(path)};
}

std::vector<NameStatusEntry> parse_name_status_output(std::string_view output) {
    std::vector<NameStatusEntry> entries;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        // Dropped before parsing, or a quoted path would end in the carriage return and not be
        // seen as quoted.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto entry = parse_name_status_line(line)) entries.push_back(std::move(*entry));
        start = end + 1;
    }
    return entries;
}

} // namespace quillmark::mcp
