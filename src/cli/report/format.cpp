// The fixed context messages of the command-line modules.
#include "cli/report/format.h"

#include <fmt/format.h>

#include "base/text/path_display.h"

namespace quillmark::cli {

std::string resolve_match_context(std::string_view rule_type, std::string_view rule_value) {
    return fmt::format("resolve --match {}:{}", rule_type, rule_value);
}

std::string parse_file_context(const std::filesystem::path& file) {
    return fmt::format("parse {}", base::display_path(file));
}

} // namespace quillmark::cli
