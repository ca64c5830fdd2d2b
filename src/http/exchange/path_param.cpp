// Decoding a route's path parameter.
#include "http/exchange/path_param.h"

#include "base/utf8/utf8.h"
#include "http/exchange/error_model.h"
#include "http/exchange/query_string.h"

namespace quillmark::http {

// Turns a raw path parameter into checked text, or supplies the refusal.
std::optional<std::string> decode_path_param(std::string_view raw) {
    std::string out = percent_decode(raw, false);
    // Checked after decoding, because "%FF" is plain ASCII until it becomes a byte.
    if (!base::utf8::is_valid(out)) return std::nullopt;
    return out;
}

HttpResponse path_param_rejection() {
    return json_error_response(400, HttpErrorCode::InvalidPath, "Invalid URL: path parameter is not valid UTF-8");
}

} // namespace quillmark::http
