// The log target every step of an analyze run logs under, so that one QUILLMARK_LOG filter
// follows a whole run.
#pragma once

#include <string_view>

#include "analyze/log_target.h"

namespace quillmark::analyze {

inline constexpr std::string_view kTarget = "quillmark::analyze";

} // namespace quillmark::analyze
