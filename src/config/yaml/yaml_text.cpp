// Positions in YAML text and the error that carries one.
#include "config/yaml/yaml_text.h"

#include <fmt/format.h>

namespace quillmark::config::yaml {

std::string with_position(std::string_view message, Mark mark) {
    if (mark.line <= 0) return std::string(message);
    return fmt::format("{} at line {} column {}", message, mark.line, mark.column);
}

base::Error yaml_error(std::string_view message, Mark mark) {
    return base::Error::typed(YamlError{with_position(message, mark), mark});
}

} // namespace quillmark::config::yaml
