// Shared argument rows of the command tree.
#include "cli/command_line/common_options.h"

namespace quillmark::cli {

using args::ArgSpec;
using args::ValueKind;

// Builds the argument rows that commands share; the path and config rows fix their id and long
// name, while text_option takes both, since the id names the record field and may differ from the
// option's spelling.
ArgSpec path_option(std::string help) { return ArgSpec::option("path", "path", ValueKind::Path, std::move(help)); }

ArgSpec config_option(std::string help) { return ArgSpec::option("config", "config", ValueKind::Path, std::move(help)); }

ArgSpec text_option(std::string id, std::string long_name, std::string help) {
    return ArgSpec::option(std::move(id), std::move(long_name), ValueKind::String, std::move(help));
}

} // namespace quillmark::cli
