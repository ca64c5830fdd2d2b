// Scanning marker lines and rewriting marked text.
#include "agents/instructions/instruction_markers.h"

#include <fmt/format.h>

#include "agents/assets.h"
#include "base/ids/hash.h"
#include "base/text/ascii.h"
#include "base/text/unicode_trim.h"

namespace quillmark::agents {
namespace {

// Finds marker lines in instruction text and edits the text around them, working on whole lines
// and byte offsets into the view passed in. Lines are split once, parsed into markers, and the
// searches walk those markers to tell our blocks from other tools' blocks. The rewriting functions
// return new strings and leave other lines byte for byte as they were. The last two build the
// block that the upsert inserts and the body that inspection compares against.
constexpr std::string_view kOwnTool = "quillmark";
constexpr std::string_view kOwnOpeningPrefix = "<!-- quillmark:instructions";

struct Line {
    size_t offset;
    std::string_view text; // with its line feed
};

// Each line keeps its line feed, so joining the pieces gives back the text exactly. "a\nb" yields
// "a\n" at 0 and "b" at 2; a final line feed adds no empty line.
std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> out;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.push_back({start, text.substr(start, end - start)});
        start = end;
    }
    return out;
}

std::string_view trimmed(std::string_view line) { return base::trim_unicode_whitespace(line); }

bool is_tool_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "<!-- /Foo:instructions -->" gives the tool "foo" with closing set. What follows ":instructions"
// is not examined, so versions and fingerprints pass, while the last-writer comment is no marker
// because another word follows its colon.
std::optional<InstructionMarker> parse_marker(std::string_view line, size_t offset) {
    std::string_view rest = trimmed(line);
    if (!rest.starts_with("<!--")) return std::nullopt;
    rest.remove_prefix(4);
    rest = base::trim_ascii_blanks(rest);
    InstructionMarker marker;
    marker.offset = offset;
    if (!rest.empty() && rest.front() == '/') {
        marker.closing = true;
        rest.remove_prefix(1);
    }
    size_t name = 0;
    while (name < rest.size() && is_tool_char(rest[name])) ++name;
    if (name == 0 || !rest.substr(name).starts_with(":instructions")) return std::nullopt;
    for (char c : rest.substr(0, name)) marker.tool += base::ascii_lower(c);
    return marker;
}

bool opens_own_block(std::string_view line) {
    std::string_view t = trimmed(line);
    return t.size() >= kOwnOpeningPrefix.size() && t.starts_with(kOwnOpeningPrefix);
}

} // namespace

std::vector<InstructionMarker> scan_instruction_markers(std::string_view text) {
    std::vector<InstructionMarker> out;
    for (const auto& line : lines_of(text))
        if (auto marker = parse_marker(line.text, line.offset)) out.push_back(std::move(*marker));
    return out;
}

// While a foreign block is open, only a closing marker of the same tool ends it. A foreign opening
// that never closes therefore hides every own marker after it.
std::optional<size_t> find_own_block_start(std::string_view text) {
    std::optional<std::string> open_foreign;
    for (const auto& marker : scan_instruction_markers(text)) {
        if (open_foreign) {
            if (marker.closing && marker.tool == *open_foreign) open_foreign.reset();
            continue;
        }
        if (marker.closing) continue;
        if (marker.tool == kOwnTool) return marker.offset;
        open_foreign = marker.tool;
    }
    return std::nullopt;
}

// Knows nothing of foreign blocks: the line found may lie beyond one, so callers must compare it
// with next_foreign_block_start before they replace the span.
std::optional<std::pair<size_t, size_t>> find_closing_marker(std::string_view text, size_t offset) {
    for (const auto& line : lines_of(text))
        if (line.offset > offset && trimmed(line.text) == kCloseMarker)
            return std::pair{line.offset, line.offset + line.text.size()};
    return std::nullopt;
}

// An opening without a later closing marker of its tool is passed over and sets no boundary.
// Returning the length otherwise lets callers take substr at the result and get an empty view.
size_t next_foreign_block_start(std::string_view text, size_t position) {
    std::vector<InstructionMarker> markers;
    for (auto& marker : scan_instruction_markers(text))
        if (marker.offset >= position) markers.push_back(std::move(marker));
    for (size_t i = 0; i < markers.size(); ++i) {
        if (markers[i].closing || markers[i].tool == kOwnTool) continue;
        for (size_t j = i + 1; j < markers.size(); ++j)
            if (markers[j].closing && markers[j].tool == markers[i].tool) return markers[i].offset;
    }
    return text.size();
}

std::string strip_managed_blocks(std::string_view text) {
    std::string out;
    // Holds the lines since an own opening until its closing marker discards them. If that never
    // comes they are returned at the end, so an unfinished block is kept whole.
    std::string held;
    bool inside = false;
    for (const auto& line : lines_of(text)) {
        if (!inside) {
            if (opens_own_block(line.text)) {
                inside = true;
                held = line.text;
            } else {
                out += line.text;
            }
            continue;
        }
        held += line.text;
        if (trimmed(line.text) == kCloseMarker) {
            inside = false;
            held.clear();
        }
    }
    return out + held;
}

std::string append_managed_block(std::string_view text, std::string_view block) {
    if (text.empty()) return std::string(block) + "\n";
    // Text ending in "a" gets two line feeds, "a\n" gets one, and "a\n\n" none.
    std::string_view separator = text.ends_with("\n\n") ? "" : text.ends_with('\n') ? "\n" : "\n\n";
    return fmt::format("{}{}{}\n", text, separator, block);
}

std::string drop_opening_marker_lines(std::string_view text) {
    std::string out;
    for (const auto& line : lines_of(text))
        if (!opens_own_block(line.text)) out += line.text;
    return out;
}

std::string instruction_block_body() {
    // The text opens with its heading, so trimming both ends removes only the trailing space.
    std::string_view block = base::trim_unicode_whitespace(instructions_block());
    return fmt::format("{}\n{}", kLastWriterMarker, block);
}

// The fingerprint is the first eight hex digits of the body's hash, so a changed body also changes
// the opening line. The result has no final line feed; callers add it.
std::string managed_block() {
    std::string body = instruction_block_body();
    std::string fingerprint = base::blake3_hex(body).substr(0, 8);
    return fmt::format("<!-- quillmark:instructions:v1.2.0:{} -->\n{}\n{}", fingerprint, body, kCloseMarker);
}

} // namespace quillmark::agents
