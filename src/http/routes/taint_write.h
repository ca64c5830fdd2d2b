// The one route that changes the index: the taint tool's facts, attached to the function each
// names and handed to the taint writer one at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/exchange/response.h"

namespace quillmark::http {

class RequestContext;

boost::asio::awaitable<HttpResponse> write_taint_facts(RequestContext& request);

} // namespace quillmark::http
