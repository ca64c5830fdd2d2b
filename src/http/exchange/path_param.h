// A route's path parameters as its handler reads them: percent-decoded and valid UTF-8, or
// refused with one 400. The router matches raw parameters; the routes decode them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/exchange/response.h"

namespace quillmark::http {

// A raw path parameter percent-decoded; nothing when the decoded bytes are not UTF-8.
std::optional<std::string> decode_path_param(std::string_view raw);

// The 400 INVALID_PATH sent for a path parameter that decode_path_param refuses.
HttpResponse path_param_rejection();

} // namespace quillmark::http
