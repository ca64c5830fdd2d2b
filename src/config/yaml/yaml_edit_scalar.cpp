// The quoting styles of written scalars, each refusing the texts it cannot hold exactly, and
// the written form of tags.
#include "config/yaml/yaml_edit_scalar.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/utf8/utf8.h"

namespace quillmark::config::yaml {
namespace {

// The code points of valid UTF-8 text (the writer checks validity before it asks).
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const base::utf8::Decoded c = base::utf8::decode_at(text, i);
        out.push_back(c.code_point);
        i += c.length == 0 ? 1 : c.length;
    }
    return out;
}

// Printable in the YAML sense, excluding the characters some readers take for line breaks or
// a byte order mark; tab, line feed and carriage return are decided by each style.
bool quiet_printable(char32_t c) {
    if (c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_indicator(char c) {
    static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
    return kIndicators.find(c) != std::string_view::npos;
}

std::vector<std::string> split_lines(std::string_view body) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(body.substr(start));
            return lines;
        }
        lines.emplace_back(body.substr(start, end - start));
        start = end + 1;
    }
}

// Block scalars hold printable characters, tabs and line feeds, but no line of blanks only
// (some readers take it for an empty line), and at least one line of content: readers differ on
// where a block scalar without any ends.
bool block_holds(std::string_view body) {
    if (body.empty()) return false;
    for (char32_t c : code_points(body))
        if (c != '\n' && c != '\t' && !quiet_printable(c)) return false;
    for (const std::string& line : split_lines(body))
        if (!line.empty() && line.find_first_not_of(" \t") == std::string::npos) return false;
    return true;
}

struct Chomped {
    std::string_view body; // the text without its final line feeds
    size_t breaks = 0;     // how many there were
};

Chomped chomp(std::string_view text) {
    size_t end = text.find_last_not_of('\n');
    size_t body_size = end == std::string_view::npos ? 0 : end + 1;
    return {text.substr(0, body_size), text.size() - body_size};
}

// The header and trailing empty lines that give back `breaks` final line feeds.
void finish_block(BlockScalar& block, char style, const Chomped& chomped, bool indent_indicator) {
    block.header = std::string(1, style);
    if (indent_indicator) block.header += '2';
    if (chomped.breaks == 0) block.header += '-';
    if (chomped.breaks > 1) block.header += '+';
    for (size_t k = 1; k < chomped.breaks; ++k) block.lines.emplace_back();
}

// A first content line that starts with a blank would be taken for indentation.
bool needs_indent_indicator(const std::vector<std::string>& lines) {
    for (const auto& line : lines)
        if (!line.empty()) return line[0] == ' ' || line[0] == '\t';
    return false;
}

// The characters a shorthand tag's suffix may hold without escaping.
bool all_tag_chars(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word && c != '-' && c != '_' && c != '.' && c != '~') return false;
    }
    return true;
}

} // namespace

bool plain_holds(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    for (char32_t c : code_points(text))
        if (!quiet_printable(c)) return false;
    if (is_indicator(text[0])) {
        bool may_lead = text[0] == '-' || text[0] == '?' || text[0] == ':';
        if (!may_lead || text.size() < 2 || text[1] == ' ') return false;
    }
    if (text.starts_with("---") || text.starts_with("...")) return false;
    if (text.back() == ':' || text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos)
        return false;
    return true;
}

std::string double_quoted(std::string_view text) {
    std::string out = "\"";
    for (char32_t c : code_points(text)) {
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case 0x00: out += "\\0"; continue;
        case 0x07: out += "\\a"; continue;
        case 0x08: out += "\\b"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case 0x0B: out += "\\v"; continue;
        case 0x0C: out += "\\f"; continue;
        case '\r': out += "\\r"; continue;
        case 0x1B: out += "\\e"; continue;
        case 0x85: out += "\\N"; continue;
        case 0x2028: out += "\\L"; continue;
        case 0x2029: out += "\\P"; continue;
        default: break;
        }
        if (c < 0x100 && !quiet_printable(c)) {
            out += fmt::format("\\x{:02X}", static_cast<uint32_t>(c));
            continue;
        }
        if (!quiet_printable(c)) {
            out += fmt::format("\\u{:04X}", static_cast<uint32_t>(c));
            continue;
        }
        base::utf8::append(out, c);
    }
    out += '"';
    return out;
}

std::optional<std::string> single_quoted(std::string_view text) {
    for (char32_t c : code_points(text))
        if (c != '\t' && !quiet_printable(c)) return std::nullopt;
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::optional<BlockScalar> literal_block(std::string_view text) {
    Chomped chomped = chomp(text);
    if (!block_holds(chomped.body)) return std::nullopt;
    BlockScalar block;
    block.lines = split_lines(chomped.body);
    finish_block(block, '|', chomped, needs_indent_indicator(block.lines));
    return block;
}

std::optional<BlockScalar> folded_block(std::string_view text) {
    Chomped chomped = chomp(text);
    if (!block_holds(chomped.body)) return std::nullopt;
    BlockScalar block;
    // A line feed between two lines is written as an empty line, since a single line break
    // would fold into a space; lines led by a blank keep their breaks and are not folded, so
    // such text is not written folded at all.
    bool seen_content = false;
    for (std::string& line : split_lines(chomped.body)) {
        if (!line.empty()) {
            if (line[0] == ' ' || line[0] == '\t') return std::nullopt;
            if (seen_content) block.lines.emplace_back();
            seen_content = true;
        }
        block.lines.push_back(std::move(line));
    }
    finish_block(block, '>', chomped, false);
    return block;
}

std::string tag_text(std::string_view tag) {
    static constexpr std::string_view kCore = "tag:yaml.org,2002:";
    if (tag == "!") return "!";
    if (tag.starts_with(kCore) && all_tag_chars(tag.substr(kCore.size())))
        return "!!" + std::string(tag.substr(kCore.size()));
    if (tag.size() > 1 && tag[0] == '!' && all_tag_chars(tag.substr(1))) return std::string(tag);
    static constexpr std::string_view kUriMarks = "#;/?:@&=+$,_.!~*'()[]-";
    std::string out = "!<";
    for (char c : tag) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word || kUriMarks.find(c) != std::string_view::npos) out += c;
        else out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    out += '>';
    return out;
}

} // namespace quillmark::config::yaml
