// Settling a record's project path.
#include "cli/command_line/project_path.h"

#include <optional>

#include "cli/entry/project_root.h"

namespace quillmark::cli {

// Reads the optional `path` and passes it on, given or not, to project_root_from, whose answer
// overwrites `field`.
void read_project_path(args::RecordReader& reader, std::filesystem::path& field) {
    std::optional<std::filesystem::path> given;
    reader.read(given, "path");
    field = project_root_from(given);
}

} // namespace quillmark::cli
