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

// The route patterns split once, in table order.
const std::vector<std::vector<std::string_view>>& pattern_segments() {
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
        if (want[i].starts_with(':') ? parts[i].empty() : want[i] != parts[i]) return false;
    }
    for (std::size_t i = 0; i < want.size(); ++i)
        if (want[i].starts_with(':')) params.emplace_back(parts[i]);
    return true;
}

boost::asio::awaitable<HttpResponse> capabilities_route(RequestContext& request) {
    co_return capabilities(request.state());
}

// Says only that the server is up: no credentials asked, nothing about the project told.
boost::asio::awaitable<HttpResponse> health_route(RequestContext&) { co_return json_response(R"({"status":"ok"})"); }

} // namespace

std::uint64_t body_limit(RouteGroup group) { return group == RouteGroup::Taint ? kTaintBodyLimit : kDataBodyLimit; }

RouteMatch match_route(std::string_view method, std::string_view raw_path) {
    RouteMatch match;
    std::vector<std::string_view> parts = segments(raw_path);
    const auto& patterns = pattern_segments();
    for (std::size_t i = 0; i < kRoutes.size(); ++i) {
        std::vector<std::string> params;
        if (!matches(patterns[i], parts, params)) continue;
        if (kRoutes[i].method == method) {
            match.route = i;
            match.params = std::move(params);
            match.allow.clear();
            return match;
        }
        if (!match.allow.empty()) match.allow += ",";
        match.allow += kRoutes[i].method;
    }
    return match;
}

RouteHandlers default_route_handlers() {
    RouteHandlers handlers;
    handlers[kCapabilitiesRoute] = capabilities_route;
    handlers[kHealthRoute] = health_route;
    handlers[kFileRoute] = get_file;
    handlers[kResolveLocatorRoute] = resolve_locator;
    handlers[kResolveLocatorBatchRoute] = resolve_locator_batch;
    handlers[kSeiRoute] = get_sei;
    handlers[kLineageRoute] = get_sei_lineage;
    handlers[kTarnwickResolveRoute] = tarnwick_resolve;
    handlers[kTaintFactRoute] = get_taint_fact;
    handlers[kTaintWriteRoute] = write_taint_facts;
    handlers[kTaintBatchGetRoute] = batch_get_taint_facts;
    handlers[kTaintBySeiRoute] = taint_facts_by_sei;
    handlers[kResolveFilesRoute] = resolve_files;
    handlers[kBatchFilesRoute] = batch_files;
    handlers[kCallersRoute] = [](RequestContext& request) { return get_linkages(request, LinkageDirection::Callers); };
    handlers[kCalleesRoute] = [](RequestContext& request) { return get_linkages(request, LinkageDirection::Callees); };
    handlers[kCallersBatchRoute] = [](RequestContext& request) {
        return batch_get_linkages(request, LinkageDirection::Callers);
    };
    handlers[kCalleesBatchRoute] = [](RequestContext& request) {
        return batch_get_linkages(request, LinkageDirection::Callees);
    };
    return handlers;
}

} // namespace quillmark::http
