// The taint-fact read routes: qualified names resolved to function entities, and the facts the
// taint tool stored, read by name or by SEI with the current hash of their source file.
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/exchange/response.h"
#include "http/server/state.h"

namespace quillmark::http {

class RequestContext;

// Nothing when `project` is empty or the served root's directory name; else the 403.
std::optional<HttpResponse> check_project_guard(const HttpReadState& state, std::string_view project);

boost::asio::awaitable<HttpResponse> tarnwick_resolve(RequestContext& request);
boost::asio::awaitable<HttpResponse> get_taint_fact(RequestContext& request);
boost::asio::awaitable<HttpResponse> batch_get_taint_facts(RequestContext& request);
boost::asio::awaitable<HttpResponse> taint_facts_by_sei(RequestContext& request);

} // namespace quillmark::http
