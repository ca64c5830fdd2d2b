// Reading JSON text into a value tree with a nesting guard and positioned errors, and writing
// values back without failing on bad bytes.
#include "base/json/json.h"

#include <exception>

#include <fmt/format.h>

#include "base/utf8/utf8.h"

namespace quillmark::base {
// Turns JSON text into a tree or a stream of events, and turns trees back into text, text sizes
// and quoted message fragments. Both ways of reading pass through one guarded routine, whose SAX
// wrapper counts open containers and stores a failure; the routine then scans the text again to
// name the line and column. Writing goes through one dump helper that replaces invalid UTF-8. The
// size functions mirror what that helper emits in compact form, so the two must change together.
std::string json_position_suffix(std::string_view text, std::size_t consumed) {
    std::size_t stop = consumed == 0 ? 0 : consumed - 1;
    if (stop > text.size()) stop = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < stop; ++i) {
        if (text[i] != '\n') continue;
        ++line;
        line_start = i + 1;
    }
    return fmt::format(" at line {} column {}", line, stop - line_start + 1);
}

std::string json_error_reason(const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    if (auto tag_end = what.find("] "); tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
    // Only a parse error has a position in front of its first colon; in other messages a colon may
    // belong to the reason, so they lose just the tag.
    if (what.starts_with("parse error")) {
        if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    return utf8::lossy(what);
}

namespace {

using DomParser = nlohmann::detail::json_sax_dom_parser<Json>;

// Hands every event to `Inner` but stops, instead of descending, when a container would open
// beyond the depth limit, and keeps the first error instead of throwing.
template <class Inner>
class GuardedSax {
public:
    GuardedSax(Inner& inner, std::size_t max_depth) : m_inner(inner), m_max_depth(max_depth) {}

    bool null() { return m_inner.null(); }
    bool boolean(bool v) { return m_inner.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return m_inner.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return m_inner.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const std::string& s) { return m_inner.number_float(v, s); }
    bool string(std::string& v) { return m_inner.string(v); }
    bool binary(Json::binary_t& v) { return m_inner.binary(v); }
    bool key(std::string& v) { return m_inner.key(v); }
    bool start_object(std::size_t n) { return open() && m_inner.start_object(n); }
    bool end_object() { --m_depth; return m_inner.end_object(); }
    bool start_array(std::size_t n) { return open() && m_inner.start_array(n); }
    bool end_array() { --m_depth; return m_inner.end_array(); }

    // The error is kept here and not passed to the inner reader. The position counts the bytes the
    // reader has taken, which is what json_position_suffix expects.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        m_failed = true;
        m_error_position = position;
        m_error_reason = json_error_reason(ex);
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    bool failed() const { return m_failed; }
    std::size_t error_position() const { return m_error_position; }
    const std::string& error_reason() const { return m_error_reason; }

private:
    // With a limit of 2, the third nested bracket raises m_depth to 3 and ends the parse before
    // the inner reader hears of it.
    bool open() {
        if (++m_depth <= m_max_depth) return true;
        m_too_deep = true;
        return false;
    }

    Inner& m_inner;
    std::size_t m_max_depth;
    std::size_t m_depth = 0;
    bool m_too_deep = false;
    bool m_failed = false;
    std::size_t m_error_position = 0;
    std::string m_error_reason;
};

// Number of bytes up to and including the bracket that opens container number `max_depth + 1`
// in nesting, skipping brackets inside strings.
std::size_t depth_violation_end(std::string_view text, std::size_t max_depth) {
    // SAX events carry no position, so the text is scanned again for it. For "[[1]]" and a limit
    // of 1, the second bracket makes the depth 2 and the result 2, reported as column 2.
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and expose its brackets to the count.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > max_depth) return i + 1;
        } else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return text.size();
}

template <class J>
std::string dump_with(const J& value, int indent) {
    // With the replacing error handler the only failure left is memory exhaustion.
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

void append_code_point_escape(std::string& out, unsigned code_point) { out += fmt::format("\\u{{{:x}}}", code_point); }

// One reading for the tree and for streaming readers, so both give the same messages.
template <class Inner>
Result<void> guarded_read(std::string_view text, Inner& inner, std::size_t max_depth) {
    GuardedSax<Inner> sax(inner, max_depth);
    try {
        // The last two arguments refuse anything but white space after the value, and refuse
        // comments.
        if (Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false))
            return ok();
    } catch (const std::exception& ex) {
        return Error(fmt::format("cannot read JSON: {}", utf8::lossy(ex.what())));
    }
    // Tested first because a depth stop does not set the failed flag and would otherwise be
    // reported as the reader's own stop.
    if (sax.too_deep()) {
        return Error("recursion limit exceeded" + json_position_suffix(text, depth_violation_end(text, max_depth)));
    }
    if (!sax.failed()) return Error("reading stopped by the reader");
    return Error(sax.error_reason() + json_position_suffix(text, sax.error_position()));
}

} // namespace

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
    Json root;
    // The builder writes into root by reference and, given false, reports parse errors without
    // throwing. A partly built root is dropped when the read fails.
    DomParser dom(root, false);
    QM_TRY(guarded_read(text, dom, max_depth));
    return root;
}

Result<void> read_json_events(std::string_view text, JsonEvents& events, std::size_t max_depth) {
    return guarded_read(text, events, max_depth);
}

std::string dump_compact(const Json& value) { return dump_with(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump_with(value, -1); }
namespace {

// Starts at one so that zero has a digit; 1234 is divided three times and gives 4.
std::size_t decimal_digits(std::uint64_t value) {
    std::size_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

// The quotes and escapes the compact writer gives valid UTF-8, which it otherwise copies byte
// for byte; a text that is not valid it writes with replacements, so the writer is asked.
std::size_t compact_string_size(std::string_view text) {
    if (!utf8::is_valid(text)) return dump_compact(Json(std::string(text))).size();
    std::size_t size = text.size() + 2;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // These are written as two bytes, so one is added to the byte already counted: a"b is 3
        // bytes, 2 quotes and 1 backslash, 6 in all.
        if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t')
            size += 1;
        else if (byte < 0x20)
            size += 5; // six bytes: a backslash, u and four hex digits
    }
    return size;
}

std::size_t compact_size(const Json::object_t& members) {
    // Two braces and a comma between neighbours; the loop adds a colon for each member.
    // {"a":1,"b":22} gives 3, then 3+1+1 and 3+1+2, which is 14.
    std::size_t size = 2 + (members.empty() ? 0 : members.size() - 1);
    for (const auto& [name, value] : members) size += compact_string_size(name) + 1 + compact_size(value);
    return size;
}

std::size_t compact_size(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return 4;
    case Json::value_t::boolean: return value.get<bool>() ? 4 : 5;
    case Json::value_t::number_unsigned: return decimal_digits(value.get<std::uint64_t>());
    case Json::value_t::number_integer: {
        auto number = value.get<std::int64_t>();
        if (number >= 0) return decimal_digits(static_cast<std::uint64_t>(number));
        // Negating after the cast to unsigned avoids overflow for the smallest int64, whose
        // magnitude has 19 digits and whose text has 20 bytes.
        return 1 + decimal_digits(0 - static_cast<std::uint64_t>(number));
    }
    case Json::value_t::string: return compact_string_size(value.get_ref<const std::string&>());
    case Json::value_t::object: return compact_size(value.get_ref<const Json::object_t&>());
    case Json::value_t::array: {
        const auto& elements = value.get_ref<const Json::array_t&>();
        std::size_t size = 2 + (elements.empty() ? 0 : elements.size() - 1);
        for (const Json& element : elements) size += compact_size(element);
        return size;
    }
    default: return dump_compact(value).size(); // floats and binary values: the writer's own digits
    }
}

// A negative indent would select the compact form, so it is raised to 0, which still breaks lines.
std::string dump_pretty(const Json& value, int indent) { return dump_with(value, indent < 0 ? 0 : indent); }
std::string dump_pretty(const OrderedJson& value, int indent) { return dump_with(value, indent < 0 ? 0 : indent); }

Json to_sorted(const OrderedJson& value) { return Json(value); }

std::string debug_quote(std::string_view text) {
    // Repaired before the scan, so bytes from 0x80 up can be copied one by one and the result
    // stays valid UTF-8.
    std::string valid = utf8::lossy(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < valid.size(); ++i) {
        auto c = static_cast<unsigned char>(valid[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            append_code_point_escape(out, c);
            continue;
        }
        // C1 controls U+0080..U+009F arrive as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < valid.size()) {
            auto next = static_cast<unsigned char>(valid[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                append_code_point_escape(out, next);
                ++i;
                continue;
            }
        }
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

} // namespace quillmark::base
