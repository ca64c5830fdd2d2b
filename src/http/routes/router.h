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

// Every route of the API, in the order they are matched: a route's id indexes the table and
// the handlers, so the two cannot fall out of step.
enum class RouteId : std::size_t {
    File,
    ResolveFiles,
    BatchFiles,
    Callers,
    Callees,
    CallersBatch,
    CalleesBatch,
    ResolveLocator,
    ResolveLocatorBatch,
    Sei,
    Lineage,
    Capabilities,
    TarnwickResolve,
    TaintFact,
    TaintWrite,
    TaintBatchGet,
    TaintBySei,
    // The liveness answer the doctor probes a published port with.
    Health,
    Count, // not a route
};
inline constexpr std::size_t kRouteCount = static_cast<std::size_t>(RouteId::Count);

constexpr std::size_t route_index(RouteId id) { return static_cast<std::size_t>(id); }

using RouteFunction = boost::asio::awaitable<HttpResponse>(RequestContext&);

// One row per route: everything the server knows about it.
struct RouteSpec {
    RouteId id;
    std::string_view method;
    std::string_view path; // a segment ":name" matches one non-empty segment
    RouteGroup group;
    bool authenticated;
    RouteFunction& handler; // the built-in one; a row without it does not compile
};

const RouteSpec& route_spec(RouteId id);

inline constexpr std::uint64_t kDataBodyLimit = 16 * 1024;
inline constexpr std::uint64_t kTaintBodyLimit = 4 * 1024 * 1024;
std::uint64_t body_limit(RouteGroup group);

// The outcome of matching: a route with its raw (still percent-encoded) parameters; a known
// path whose methods are listed in `allow`; or neither (not found).
struct RouteMatch {
    std::optional<RouteId> route;
    std::vector<std::string> params;
    std::string allow;
};

// Matches the raw path (without the query) split at "/", so an encoded "%2F" stays inside one
// parameter (its route decodes it with decode_path_param, http/exchange/path_param.h).
RouteMatch match_route(std::string_view method, std::string_view raw_path);

using RouteHandler = std::function<boost::asio::awaitable<HttpResponse>(RequestContext&)>;

// The handler each route runs, by route; a server's options may replace some of them.
class RouteHandlers {
public:
    RouteHandler& operator[](RouteId id) { return m_handlers[route_index(id)]; }
    const RouteHandler& operator[](RouteId id) const { return m_handlers[route_index(id)]; }

private:
    std::array<RouteHandler, kRouteCount> m_handlers;
};

// Every route's built-in handler, from its row.
RouteHandlers default_route_handlers();

} // namespace quillmark::http
