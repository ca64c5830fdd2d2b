// Value parser of `doctor --format`.
#include "cli/command_line/output_format.h"

#include "cli/args/args_values.h"

namespace quillmark::cli {

std::vector<std::string> output_format_names() { return {"text", "json"}; }

base::Result<OutputFormat> parse_output_format(const args::ArgSpec& arg, std::string_view value) {
    // The argument gives the display and the case setting; the names are always the format's own.
    args::ArgSpec spec = arg;
    spec.kind = args::ValueKind::Choice;
    spec.choices = output_format_names();
    const std::size_t index = QM_TRY(args::match_choice(spec, value));
    return static_cast<OutputFormat>(index);
}

} // namespace quillmark::cli
