// The route table of the HTTP read API, matching of a raw request path against it, and the
// handler each route runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/exchange/response.h"

namespace quillmark::http {

class RequestContext;

enum class RouteGroup { Data, Taint };

struct RouteSpec {
    std::string_view method;
    std::string_view path; // a segment ":name" matches one non-empty segment
    RouteGroup group;
    bool authenticated;
};

inline constexpr std::size_t kRouteCount = 18;
inline constexpr std::size_t kFileRoute = 0;
inline constexpr std::size_t kResolveFilesRoute = 1;
inline constexpr std::size_t kBatchFilesRoute = 2;
inline constexpr std::size_t kCallersRoute = 3;
inline constexpr std::size_t kCalleesRoute = 4;
inline constexpr std::size_t kCallersBatchRoute = 5;
inline constexpr std::size_t kCalleesBatchRoute = 6;
inline constexpr std::size_t kResolveLocatorRoute = 7;
inline constexpr std::size_t kResolveLocatorBatchRoute = 8;
inline constexpr std::size_t kSeiRoute = 9;
inline constexpr std::size_t kLineageRoute = 10;
inline constexpr std::size_t kCapabilitiesRoute = 11;
inline constexpr std::size_t kTarnwickResolveRoute = 12;
inline constexpr std::size_t kTaintFactRoute = 13;
inline constexpr std::size_t kTaintWriteRoute = 14;
inline constexpr std::size_t kTaintBatchGetRoute = 15;
inline constexpr std::size_t kTaintBySeiRoute = 16;
// The liveness answer the doctor probes a published port with.
inline constexpr std::size_t kHealthRoute = 17;
inline constexpr std::array<RouteSpec, kRouteCount> kRoutes = {{
    {"GET", "/api/v1/files", RouteGroup::Data, true},
    {"POST", "/api/v1/files:resolve", RouteGroup::Data, true},
    {"POST", "/api/v1/files/batch", RouteGroup::Data, true},
    {"GET", "/api/v1/entities/:entity_id/callers", RouteGroup::Data, true},
    {"GET", "/api/v1/entities/:entity_id/callees", RouteGroup::Data, true},
    {"POST", "/api/v1/entities/callers:batch-get", RouteGroup::Data, true},
    {"POST", "/api/v1/entities/callees:batch-get", RouteGroup::Data, true},
    {"POST", "/api/v1/identity/resolve", RouteGroup::Data, true},
    {"POST", "/api/v1/identity/resolve:batch", RouteGroup::Data, true},
    {"GET", "/api/v1/identity/sei/:sei", RouteGroup::Data, true},
    {"GET", "/api/v1/identity/lineage/:sei", RouteGroup::Data, true},
    {"GET", "/api/v1/_capabilities", RouteGroup::Data, false},
    {"POST", "/api/tarnwick/resolve", RouteGroup::Taint, true},
    {"GET", "/api/tarnwick/taint-facts", RouteGroup::Taint, true},
    {"POST", "/api/tarnwick/taint-facts", RouteGroup::Taint, true},
    {"POST", "/api/tarnwick/taint-facts:batch-get", RouteGroup::Taint, true},
    {"POST", "/api/tarnwick/taint-facts/by-sei", RouteGroup::Taint, true},
    {"GET", "/health", RouteGroup::Data, false},
}};

inline constexpr std::uint64_t kDataBodyLimit = 16 * 1024;
inline constexpr std::uint64_t kTaintBodyLimit = 4 * 1024 * 1024;
std::uint64_t body_limit(RouteGroup group);

// The outcome of matching: a route with its raw (still percent-encoded) parameters; a known
// path whose methods are listed in `allow`; or neither (not found).
struct RouteMatch {
    std::optional<std::size_t> route;
    std::vector<std::string> params;
    std::string allow;
};

// Matches the raw path (without the query) split at "/", so an encoded "%2F" stays inside one
// parameter (its route decodes it with decode_path_param, http/exchange/path_param.h).
RouteMatch match_route(std::string_view method, std::string_view raw_path);

using RouteHandler = std::function<boost::asio::awaitable<HttpResponse>(RequestContext&)>;
using RouteHandlers = std::array<RouteHandler, kRouteCount>;

// The handler of every route, in table order.
RouteHandlers default_route_handlers();

} // namespace quillmark::http
