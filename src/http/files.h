// The file routes of the HTTP read API: a project path's file entity, hash, canonical path and
// language, never for a file blocked from briefings.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/response.h"

namespace quillmark::http {

class RequestContext;

// Whether an If-None-Match value names `etag`: "*", the tag itself or "W/" and the tag, in a
// comma-separated list. A value with a byte outside TAB and visible ASCII matches nothing.
bool if_none_match_matches(std::string_view header, std::string_view etag);

boost::asio::awaitable<HttpResponse> get_file(RequestContext& request);

} // namespace quillmark::http
