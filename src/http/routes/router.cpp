// Route matching and the built-in handlers.
#include "http/routes/router.h"

#include "http/exchange/error_model.h"
#include "http/exchange/request.h"
#include "http/routes/capabilities.h"
#include "http/routes/files.h"
#include "http/routes/identity.h"
#include "http/routes/linkages.h"
#include "http/routes/taint_reads.h"
#include "http/routes/taint_write.h"

namespace quillmark::http {
namespace {

// Matches a raw request path against a fixed table of routes and hands out what each row holds.
// Paths and patterns are split at "/" by the same function, so "/health" gives an empty piece and
// "health", and "/health/" has one piece more and does not match. The pieces are views into the
// given text, which must outlive them. A match yields a route id, and that id is the index of the
// row and of its handler. A compile-time check keeps ids and rows aligned.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// A coroutine only so that the plain call takes the shape of a RouteFunction.
boost::asio::awaitable<HttpResponse> capabilities_route(RequestContext& request) {
    co_return capabilities(request.state());
}

// Says only that the server is up: no credentials asked, nothing about the project told.
boost::asio::awaitable<HttpResponse> health_route(RequestContext&) { co_return json_response(R"({"status":"ok"})"); }

// Fixes the direction, since a RouteFunction takes nothing but the request. It passes on the
// awaitable of get_linkages without being a coroutine itself; the three wrappers below work the
// same way.
boost::asio::awaitable<HttpResponse> callers_route(RequestContext& request) {
    return get_linkages(request, LinkageDirection::Callers);
}
boost::asio::awaitable<HttpResponse> callees_route(RequestContext& request) {
    return get_linkages(request, LinkageDirection::Callees);
}
boost::asio::awaitable<HttpResponse> callers_batch_route(RequestContext& request) {
    return batch_get_linkages(request, LinkageDirection::Callers);
}
boost::asio::awaitable<HttpResponse> callees_batch_route(RequestContext& request) {
    return batch_get_linkages(request, LinkageDirection::Callees);
}

// Only a segment that begins with ':' is a parameter, so "callers:batch-get" and "resolve:batch"
// are matched literally. Two rows may share a path if their methods differ, as the GET and POST of
// "/api/tarnwick/taint-facts" do. The boolean is false for the capabilities and health rows alone.
constexpr std::array<RouteSpec, kRouteCount> kRoutes = {{
    {RouteId::File, "GET", "/api/v1/files", RouteGroup::Data, true, get_file},
    {RouteId::ResolveFiles, "POST", "/api/v1/files:resolve", RouteGroup::Data, true, resolve_files},
    {RouteId::BatchFiles, "POST", "/api/v1/files/batch", RouteGroup::Data, true, batch_files},
    {RouteId::Callers, "GET", "/api/v1/entities/:entity_id/callers", RouteGroup::Data, true, callers_route},
    {RouteId::Callees, "GET", "/api/v1/entities/:entity_id/callees", RouteGroup::Data, true, callees_route},
    {RouteId::CallersBatch, "POST", "/api/v1/entities/callers:batch-get", RouteGroup::Data, true, callers_batch_route},
    {RouteId::CalleesBatch, "POST", "/api/v1/entities/callees:batch-get", RouteGroup::Data, true, callees_batch_route},
    {RouteId::ResolveLocator, "POST", "/api/v1/identity/resolve", RouteGroup::Data, true, resolve_locator},
    {RouteId::ResolveLocatorBatch, "POST", "/api/v1/identity/resolve:batch", RouteGroup::Data, true, resolve_locator_batch},
    {RouteId::Sei, "GET", "/api/v1/identity/sei/:sei", RouteGroup::Data, true, get_sei},
    {RouteId::Lineage, "GET", "/api/v1/identity/lineage/:sei", RouteGroup::Data, true, get_sei_lineage},
    {RouteId::Capabilities, "GET", "/api/v1/_capabilities", RouteGroup::Data, false, capabilities_route},
    {RouteId::TarnwickResolve, "POST", "/api/tarnwick/resolve", RouteGroup::Taint, true, tarnwick_resolve},
    {RouteId::TaintFact, "GET", "/api/tarnwick/taint-facts", RouteGroup::Taint, true, get_taint_fact},
    {RouteId::TaintWrite, "POST", "/api/tarnwick/taint-facts", RouteGroup::Taint, true, write_taint_facts},
    {RouteId::TaintBatchGet, "POST", "/api/tarnwick/taint-facts:batch-get", RouteGroup::Taint, true, batch_get_taint_facts},
    {RouteId::TaintBySei, "POST", "/api/tarnwick/taint-facts/by-sei", RouteGroup::Taint, true, taint_facts_by_sei},
    {RouteId::Health, "GET", "/health", RouteGroup::Data, false, health_route},
}};

// Each row sits at its id: a route added to the enum without its row, or a row moved, does not
// compile.
constexpr bool rows_sit_at_their_ids() {
    for (std::size_t i = 0; i < kRoutes.size(); ++i)
        if (route_index(kRoutes[i].id) != i) return false;
    return true;
}
static_assert(rows_sit_at_their_ids());

// The route patterns split once, in table order.
const std::vector<std::vector<std::string_view>>& pattern_segments() {
    // Built on the first call and then shared; C++ makes the initialisation of a local static
    // thread-safe. The views stay valid because the patterns are string literals.
    static const std::vector<std::vector<std::string_view>> split = [] {
        std::vector<std::vector<std::string_view>> out;
        for (const RouteSpec& route : kRoutes) out.push_back(segments(route.path));
        return out;
    }();
    return split;
}

// Whether the path matches the pattern; the parameters are set when it does.
bool matches(const std::vector<std::string_view>& want, const std::vector<std::string_view>& parts,
             std::vector<std::string>& params) {
    if (want.size() != parts.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        // A parameter needs a non-empty piece, so "/api/v1/entities//callers" does not match.
        // Literal pieces are compared byte for byte, without percent-decoding.
        if (want[i].starts_with(':') ? parts[i].empty() : want[i] != parts[i]) return false;
    }
    // Parameters are collected in a second pass, once the whole path is known to match, so a
    // failed match leaves `params` untouched. They come in pattern order, which is how handlers
    // index them.
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i].starts_with(':')) params.emplace_back(parts[i]);
    return true;
}

} // namespace

// `id` must name a real route: RouteId::Count lies one past the last row and the index is not
// checked.
const RouteSpec& route_spec(RouteId id) { return kRoutes[route_index(id)]; }

// 4 MiB for the taint group, 16 KiB otherwise.
std::uint64_t body_limit(RouteGroup group) { return group == RouteGroup::Taint ? kTaintBodyLimit : kDataBodyLimit; }

RouteMatch match_route(std::string_view method, std::string_view raw_path) {
    RouteMatch match;
    std::vector<std::string_view> parts = segments(raw_path);
    const auto& patterns = pattern_segments();
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
        std::vector<std::string> params;
        // A path mismatch adds nothing to `allow`, so an empty `allow` without a route means that
        // the path is unknown.
        if (!matches(patterns[i], parts, params)) continue;
        // Methods are compared exactly, so HEAD does not match a GET row.
        if (kRoutes[i].method == method) {
            match.route = kRoutes[i].id;
            match.params = std::move(params);
            // An earlier row with the same path may have left its method here. A POST to
            // "/api/tarnwick/taint-facts" first notes "GET", then matches the next row and drops
            // the note.
            match.allow.clear();
            return match;
        }
        if (!match.allow.empty()) match.allow += ",";
        // The search goes on after a wrong method, to find a later row with the right one or to
        // complete the list: DELETE on that same path ends with "GET,POST".
        match.allow += kRoutes[i].method;
    }
    return match;
}

RouteHandlers default_route_handlers() {
    RouteHandlers handlers;
    // Fills each slot, because the rows cover the ids from 0 up to Count. The caller gets its own
    // copy, and replacing a handler in it leaves the table as it was.
    for (const RouteSpec& route : kRoutes) handlers[route.id] = route.handler;
    return handlers;
}

} // namespace quillmark::http
