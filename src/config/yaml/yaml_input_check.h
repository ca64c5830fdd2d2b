// The character check made before YAML text reaches the parser, which would otherwise drop
// bytes that are not UTF-8 or characters YAML does not allow without saying so.
#pragma once

#include <optional>
#include <string_view>

#include "config/yaml/yaml_text.h"

namespace quillmark::config::yaml {

// Nothing when the text is UTF-8 made only of characters YAML allows (tab, line feed, carriage
// return, the printable characters, U+0085 and the byte order mark); otherwise the refusal.
std::optional<YamlError> check_yaml_characters(std::string_view text);

} // namespace quillmark::config::yaml
