// Finding which table a redefined key belongs to: the key path is read back from the source
// line, and the table around a key-value line is the last table header before it.
#include "plugin/manifest/toml_duplicate_key.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/text/ascii.h"

namespace quillmark::plugin::manifest {
namespace {

using Path = std::vector<std::string>;

constexpr std::string_view kPairPrefix = "Error while parsing key-value pair: cannot redefine existing ";
constexpr std::string_view kHeaderPrefix = "Error while parsing table header: cannot redefine existing ";

// Byte offset of code point `count` (from 0) in the line; the line's length past its end.
std::size_t byte_offset(std::string_view line, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (seen == count) return i;
        ++seen;
    }
    return line.size();
}

std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The keys of a document that holds one chain of single-key tables (or arrays of one table),
// as "a.b = 0" or "[a.b]" parse.
std::optional<Path> single_chain(const toml::table& root) {
    Path path;
    const toml::table* table = &root;
    while (table != nullptr && !table->empty()) {
        if (table->size() != 1) return std::nullopt;
        // The iterator holds the entry it points at, so it has to outlive the references.
        auto entry = table->begin();
        const toml::key& key = entry->first;
        const toml::node& node = entry->second;
        path.emplace_back(key.str());
        table = node.as_table();
        if (const toml::array* array = node.as_array(); array != nullptr && array->is_array_of_tables()) {
            if (array->size() != 1) return std::nullopt;
            table = array->get(0)->as_table();
        }
    }
    return path;
}

std::optional<Path> chain_of(std::string_view document) {
    try {
        return single_chain(toml::parse(document));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Header {
    toml::source_position at;
    Path path;
};

// The table opened by the last header of `root`: the greatest header position, the deepest
// path among the implicit parents that share it.
void last_header(std::string_view text, const toml::table& table, Path& path, Header& best) {
    for (auto&& [key, node] : table) {
        path.emplace_back(key.str());
        auto visit = [&](const toml::table& child) {
            const toml::source_position& at = child.source().begin;
            std::size_t start = 0;
            std::string_view line = toml_source_line(text, at.line, &start);
            bool is_header = at && line.substr(byte_offset(line, at.column - 1)).starts_with('[');
            bool later = at.line > best.at.line || (at.line == best.at.line && at.column > best.at.column) ||
                         (at.line == best.at.line && at.column == best.at.column && path.size() > best.path.size());
            if (is_header && later) best = Header{at, path};
            last_header(text, child, path, best);
        };
        if (const toml::table* child = node.as_table()) visit(*child);
        if (const toml::array* array = node.as_array(); array != nullptr && array->is_array_of_tables())
            for (const toml::node& element : *array) visit(*element.as_table());
        path.pop_back();
    }
}

std::string join(const Path& path, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ".") + path[i];
    return out;
}

TomlFault fault_for(const Path& table, const std::string& key, toml::source_region where) {
    std::string text = table.empty() ? fmt::format("duplicate key `{}` in document root", key)
                                     : fmt::format("duplicate key `{}` in table `{}`", key, join(table, table.size()));
    return TomlFault{std::move(text), where};
}

std::optional<TomlFault> repeated_header(std::string_view text, toml::source_position at) {
    std::size_t start = 0;
    std::string_view line = toml_source_line(text, at.line, &start);
    std::optional<Path> path = chain_of(line.substr(byte_offset(line, at.column - 1)));
    if (!path || path->empty()) return std::nullopt;
    Path parent(path->begin(), path->end() - 1);
    return fault_for(parent, path->back(), toml::source_region{at, at, nullptr});
}

std::optional<TomlFault> repeated_pair(std::string_view text, toml::source_position value_at) {
    std::size_t start = 0;
    std::string_view line = toml_source_line(text, value_at.line, &start);
    std::string_view lead = line.substr(0, byte_offset(line, value_at.column - 1));
    std::size_t key_begin = lead.find_first_not_of(" \t");
    std::size_t equals = lead.rfind('=');
    if (key_begin == std::string_view::npos || equals == std::string_view::npos || equals < key_begin) return std::nullopt;
    std::string_view key_text = base::trim_ascii_blanks(lead.substr(key_begin, equals - key_begin));
    // A pair inside an inline table does not read back as one plain key: the reader's text stays.
    std::optional<Path> keys = chain_of(std::string(key_text) + " = 0");
    if (!keys || keys->empty()) return std::nullopt;

    Header header{toml::source_position{0, 0}, {}};
    try {
        toml::table before = toml::parse(text.substr(0, start));
        Path walk;
        last_header(text, before, walk, header);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    Path table = header.path;
    table.insert(table.end(), keys->begin(), keys->end() - 1);
    auto column = static_cast<toml::source_index>(code_points(line.substr(0, key_begin)) + 1);
    toml::source_position key_at{value_at.line, column};
    toml::source_position key_end{value_at.line, static_cast<toml::source_index>(column + code_points(key_text))};
    return fault_for(table, keys->back(), toml::source_region{key_at, key_end, nullptr});
}

} // namespace

std::optional<TomlFault> duplicate_key_fault(std::string_view text, const TomlFault& parse_fault) {
    if (!parse_fault.where || !parse_fault.where->begin) return std::nullopt;
    std::string_view description = parse_fault.text;
    if (description.starts_with(kHeaderPrefix)) return repeated_header(text, parse_fault.where->begin);
    if (description.starts_with(kPairPrefix) && !description.ends_with("as dotted key-value pair"))
        return repeated_pair(text, parse_fault.where->begin);
    return std::nullopt;
}

} // namespace quillmark::plugin::manifest
