// Rewording the TOML reader's redefinition errors as "duplicate key `k` in table `t`", the
// text the system shows for a key written twice in one table.
#pragma once

#include <optional>
#include <string_view>

#include "plugin/manifest/toml_decode.h"

namespace quillmark::plugin::manifest {

// The duplicate-key fault for a parse fault that is a key or table header written a second
// time, placed at that key or header; nothing for any other fault, or when the table cannot
// be told for sure (the reader's own text then stands).
std::optional<TomlFault> duplicate_key_fault(std::string_view text, const TomlFault& parse_fault);

} // namespace quillmark::plugin::manifest
