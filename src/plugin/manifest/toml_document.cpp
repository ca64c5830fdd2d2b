// Parsing TOML text and laying out a fault with its line, column and a caret under it.
#include "plugin/manifest/toml_decode.h"

#include <fmt/format.h>

#include "base/utf8/utf8.h"
#include "plugin/manifest/toml_duplicate_key.h"

namespace quillmark::plugin::manifest {

// Parses TOML text and lays out faults against the source they came from. parse_toml renders
// syntax faults at once, while rendered does so for a TomlFault raised later, and needs the text
// that was parsed because positions are looked up in it again. toml_source_line does that lookup
// by counting line feeds, and gives an empty line for a number past the end.
std::string_view toml_source_line(std::string_view text, std::uint32_t number, std::size_t* start) {
    std::size_t begin = 0;
    for (std::uint32_t line = 1; line < number; ++line) {
        std::size_t lf = text.find('\n', begin);
        if (lf == std::string_view::npos) {
            begin = text.size();
            break;
        }
        begin = lf + 1;
    }
    if (start != nullptr) *start = begin;
    std::string_view rest = text.substr(begin);
    rest = rest.substr(0, rest.find('\n'));
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    return rest;
}

std::string render_toml_fault(std::string_view text, const TomlFault& fault) {
    if (!fault.where || !fault.where->begin) return fault.text;
    const toml::source_position& begin = fault.where->begin;
    const toml::source_position& end = fault.where->end;
    // One caret is the least shown, also for a fault that spans lines or has no width. Columns 5
    // to 8 on one line give three.
    std::size_t carets = 1;
    if (end.line == begin.line && end.column > begin.column) carets = end.column - begin.column;
    std::string number = std::to_string(begin.line);
    std::string gutter(number.size(), ' ');
    return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", begin.line, begin.column,
                       gutter, number, base::utf8::lossy(toml_source_line(text, begin.line)), gutter,
                       std::string(begin.column > 0 ? begin.column - 1 : 0, ' '), std::string(carets, '^'),
                       fault.text);
}

base::Error rendered(std::string_view text, const base::Error& error) {
    if (const TomlFault* fault = error.find<TomlFault>()) return base::Error(render_toml_fault(text, *fault));
    return error;
}

base::Result<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        TomlFault fault{std::string(e.description()), e.source()};
        // The parser's own description stays when no table can be worked out for the repeated key.
        if (auto duplicate = duplicate_key_fault(text, fault)) fault = std::move(*duplicate);
        return base::Error(render_toml_fault(text, fault));
    } catch (const std::exception& e) {
        return base::Error(fmt::format("cannot read TOML: {}", e.what()));
    }
}

} // namespace quillmark::plugin::manifest
