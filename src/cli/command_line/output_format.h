// The report format of `doctor` and its value parser.
#pragma once

#include "base/errors/result.h"
#include "cli/args/args_spec.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli {

enum class OutputFormat { Text, Json };

// The command-line spellings, in enum order.
std::vector<std::string> output_format_names();

// Exact comparison with "text" then "json" (ASCII case ignored only when `arg` says so); any
// other value, or one that is not UTF-8, is the invalid-value usage error listing both.
base::Result<OutputFormat> parse_output_format(const args::ArgSpec& arg, std::string_view value);

} // namespace quillmark::cli
