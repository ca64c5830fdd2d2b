// One answer of the HTTP read API before it is put on the wire: status, content type, body and
// any further headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillmark::http {

struct HttpResponse {
    unsigned status = 200;
    std::string content_type; // empty: no content-type header
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The request's framing cannot be trusted: the connection ends after this answer.
    bool close_connection = false;
};

// 200 with a JSON body written by the caller.
inline HttpResponse json_response(std::string body, unsigned status = 200) {
    return HttpResponse{status, "application/json", std::move(body), {}};
}

} // namespace quillmark::http
