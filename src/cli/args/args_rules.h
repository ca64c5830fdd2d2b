// The rules a command node checks once its own arguments are all read: conflicts, groups,
// required arguments and requirements; then the defaults of what was not given.
#pragma once

#include "cli/args/args_error.h"
#include "cli/args/args_matches.h"
#include "cli/args/args_spec.h"

#include <optional>
#include <string_view>
#include <vector>

namespace quillmark::cli::args {

// `given_order` lists the given arguments in the order of their first occurrence.
std::optional<UsageError> finish_node(const CommandSpec& node, Matches& matches,
                                      const std::vector<const ArgSpec*>& given_order);

// "'quillmark db' requires a subcommand but one was not provided" with the names it takes.
UsageError missing_subcommand(const CommandSpec& node, std::string_view usage_path);

} // namespace quillmark::cli::args
