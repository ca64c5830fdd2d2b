// The identity routes of the HTTP read API: locators resolved to their alive SEI bindings, an
// SEI to its binding or lineage, and the lineage of an SEI.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/json.h"
#include "http/exchange/response.h"
#include "storage/sei/sei_reads.h"

namespace quillmark::http {

class RequestContext;

// Nothing for a locator "{plugin}:{kind}:{qualname}" of three non-empty pieces (the third may
// hold further ':'), else the refusal's message; an SEI is refused first.
std::optional<std::string_view> parse_locator(std::string_view text);

base::Json lineage_event_json(const storage::sei::LineageEvent& event);

boost::asio::awaitable<HttpResponse> resolve_locator(RequestContext& request);
boost::asio::awaitable<HttpResponse> resolve_locator_batch(RequestContext& request);
boost::asio::awaitable<HttpResponse> get_sei(RequestContext& request);
boost::asio::awaitable<HttpResponse> get_sei_lineage(RequestContext& request);

} // namespace quillmark::http
