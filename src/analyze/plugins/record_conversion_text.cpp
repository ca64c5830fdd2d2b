// The source texts behind content hashes, read once per batch, and the small readings of a
// plug-in entity (short name, line range) and of a call site (its key).
#include <array>

#include "analyze/plugins/file_analysis_anchor.h"
#include "analyze/plugins/record_conversion.h"
#include "base/ids/hash.h"
#include "base/utf8/utf8.h"
#include "config/paths/safe_open.h"

namespace quillmark::analyze::plugins {

// A failed read leaves an entry without bytes, so the miss is remembered too and the file is not
// tried again on the next call.
SourceTextCache::Entry& SourceTextCache::entry(const std::string& path) {
    auto& slot = m_files[path];
    if (!slot) {
        slot = std::make_unique<Entry>();
        slot->bytes = read_file_in_root(m_root, path);
    }
    return *slot;
}

// Replaces whatever entry the path had, along with its split lines, so a reference obtained from
// entry() earlier must not be used after this.
void SourceTextCache::adopt(const std::string& path, std::optional<std::string> bytes) {
    auto& slot = m_files[path];
    slot = std::make_unique<Entry>();
    slot->bytes = std::move(bytes);
}

// Hashes the bytes as they stand, line ends included and with no UTF-8 check, so a file that
// line_range_hash refuses can still have a hash here.
std::optional<std::string> SourceTextCache::file_hash(const std::string& path) {
    Entry& file = entry(path);
    if (!file.bytes) return std::nullopt;
    return content_hash_of(*file.bytes);
}

std::optional<std::string> SourceTextCache::line_range_hash(const std::string& path, std::int64_t start,
                                                            std::int64_t end) {
    Entry& file = entry(path);
    if (!file.bytes) return std::nullopt;
    // The split is done on the first range asked for and kept for later ones. The lines are views
    // into the entry's own bytes, so those bytes must stay unchanged once split.
    if (!file.split) {
        file.split = true;
        file.utf8 = base::utf8::is_valid(*file.bytes);
        std::string_view rest(*file.bytes);
        // A final newline opens no further line: "a\nb\n" gives two lines, while "a\n\nb" gives
        // three, the middle one empty. An empty file has no lines, so every range of it is refused
        // below.
        while (!rest.empty()) {
            std::size_t newline = rest.find('\n');
            std::string_view line = rest.substr(0, newline);
            // A "\r" is dropped only when a "\n" follows it; one that ends the file without a
            // newline stays part of the last line.
            if (!line.empty() && line.back() == '\r' && newline != std::string_view::npos) {
                line.remove_suffix(1);
                file.crlf = true;
            }
            file.lines.push_back(line);
            if (newline == std::string_view::npos) break;
            rest.remove_prefix(newline + 1);
        }
    }
    if (!file.utf8) return std::nullopt;
    auto count = static_cast<std::int64_t>(file.lines.size());
    if (start < 1 || start > count) return std::nullopt;
    std::int64_t last = std::min(end, count);
    base::Blake3Hasher hasher;
    // Without a "\r\n" in the file, the lines joined by "\n" are the file's own bytes from the
    // first line's start to the last line's end: one update instead of two for each line.
    if (!file.crlf) {
        const std::string_view first_line = file.lines[static_cast<std::size_t>(start - 1)];
        const std::string_view last_line = file.lines[static_cast<std::size_t>(last - 1)];
        const auto size = static_cast<std::size_t>(last_line.data() + last_line.size() - first_line.data());
        hasher.update(std::string_view(first_line.data(), size));
        return hasher.hex();
    }
    for (std::int64_t line = start; line <= last; ++line) {
        if (line > start) hasher.update("\n");
        hasher.update(file.lines[static_cast<std::size_t>(line - 1)]);
    }
    return hasher.hex();
}

// "a.b.c" gives "c"; a name that ends in a dot gives an empty string.
std::string short_name_of(std::string_view qualified_name) {
    std::size_t dot = qualified_name.rfind('.');
    if (dot == std::string_view::npos) return std::string(qualified_name);
    return std::string(qualified_name.substr(dot + 1));
}

std::optional<std::pair<std::int64_t, std::int64_t>> source_line_range(const plugin::records::JsonMap& source_extra) {
    auto range = source_extra.find("source_range");
    if (range == source_extra.end() || !range->second.is_object()) return std::nullopt;
    auto start = range->second.find("start_line");
    auto end = range->second.find("end_line");
    if (start == range->second.end() || end == range->second.end()) return std::nullopt;
    // A number written with a fraction, such as 3.0, is refused here rather than rounded.
    if (!start->is_number_integer() || !end->is_number_integer()) return std::nullopt;
    // An unsigned value above the signed range is no line number.
    if (start->is_number_unsigned() && start->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    if (end->is_number_unsigned() && end->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    auto first = start->get<std::int64_t>();
    auto last = end->get<std::int64_t>();
    if (first < 1 || last < first) return std::nullopt;
    return std::pair{first, last};
}

// The key depends on the order, width and byte order of what is hashed, so changing one of them
// gives the same site a different key.
std::string call_site_key(std::string_view caller_id, std::int64_t start, std::int64_t end, std::string_view callee) {
    auto big_endian = [](std::int64_t value) {
        auto bits = static_cast<std::uint64_t>(value);
        std::array<char, 8> out{};
        // Filled from the last byte back: 258 puts 0x02 in byte 7 and 0x01 in byte 6, the rest
        // zero, whatever the machine's own byte order.
        for (int i = 7; i >= 0; --i) {
            out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xff);
            bits >>= 8;
        }
        return out;
    };
    auto start_bytes = big_endian(start);
    auto end_bytes = big_endian(end);
    base::Blake3Hasher hasher;
    hasher.update(caller_id);
    hasher.update(std::string_view(start_bytes.data(), start_bytes.size()));
    hasher.update(std::string_view(end_bytes.data(), end_bytes.size()));
    hasher.update(callee);
    return hasher.hex();
}

} // namespace quillmark::analyze::plugins
