// Leiden through igraph. The library keeps its error handler, its random generator and its
// bookkeeping of pending clean-ups in globals, so every use runs under one process-wide lock
// with an error handler that returns failures instead of aborting the program.
#include "analyze/cluster/leiden.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <igraph/igraph.h>

#include "base/log/log.h"

namespace quillmark::analyze::cluster {

namespace {

constexpr const char* kLogTarget = "quillmark::analyze::clustering";
// igraph's default randomness for the refinement step.
constexpr double kBeta = 0.01;

std::mutex& igraph_lock() {
    static std::mutex lock;
    return lock;
}

// The last error igraph reported while the lock is held.
std::string& last_reason() {
    static std::string reason;
    return reason;
}

void keep_error(const char* reason, const char* file, int line, igraph_error_t code) {
    last_reason() = fmt::format("{} ({}, {}:{})", reason != nullptr ? reason : "", igraph_strerror(code),
                                file != nullptr ? file : "?", line);
    // Frees what the failing routine registered for clean-up, as the ignoring handler does.
    igraph_error_handler_ignore(reason, file, line, code);
}

void log_warning(const char* reason, const char*, int) {
    base::log::warn(kLogTarget, "community detection warning", {{"reason", reason != nullptr ? reason : ""}});
}

// Installs the returning handlers for the lifetime of one locked use and restores the previous.
class HandlerScope {
public:
    HandlerScope()
        : m_error(igraph_set_error_handler(keep_error)), m_warning(igraph_set_warning_handler(log_warning)) {
        last_reason().clear();
    }
    ~HandlerScope() {
        igraph_set_error_handler(m_error);
        igraph_set_warning_handler(m_warning);
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    igraph_error_handler_t* m_error;
    igraph_warning_handler_t* m_warning;
};

base::Error igraph_failure(std::string_view step, igraph_error_t code) {
    std::string reason = last_reason().empty() ? std::string(igraph_strerror(code)) : last_reason();
    return base::Error(fmt::format("{}: {}", step, reason));
}

template <class V, auto Destroy>
struct Owned {
    V value{};
    bool live = false;
    ~Owned() {
        if (live) Destroy(&value);
    }
};

using IntVector = Owned<igraph_vector_int_t, igraph_vector_int_destroy>;
using RealVector = Owned<igraph_vector_t, igraph_vector_destroy>;
using Graph = Owned<igraph_t, igraph_destroy>;

// Community labels renumbered by first occurrence, so two passes compare by partition alone.
std::vector<std::size_t> canonical(const igraph_vector_int_t& membership, std::size_t n) {
    std::map<igraph_integer_t, std::size_t> renumber;
    std::vector<std::size_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto [it, fresh] = renumber.try_emplace(VECTOR(membership)[i], renumber.size());
        out[i] = it->second;
    }
    return out;
}

std::vector<std::size_t> singletons(std::size_t n) {
    std::vector<std::size_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i;
    return out;
}

} // namespace

base::Result<std::vector<std::size_t>> leiden_communities(std::size_t node_count, const std::vector<LeidenEdge>& edges,
                                                          const LeidenParams& params) {
    // Parallel edges (a->b and b->a of one module pair) become one edge carrying their sum.
    std::map<std::pair<std::size_t, std::size_t>, double> merged;
    double total = 0.0;
    for (const auto& e : edges) {
        if (e.a >= node_count || e.b >= node_count)
            return base::Error(fmt::format("enter community edge {} -> {}: node outside a graph of {} nodes", e.a,
                                           e.b, node_count));
        if (e.a == e.b || !(e.weight > 0.0)) continue;
        merged[{std::min(e.a, e.b), std::max(e.a, e.b)}] += e.weight;
        total += e.weight;
    }
    if (node_count == 0) return std::vector<std::size_t>{};
    if (merged.empty() || !(total > 0.0)) return singletons(node_count);

    std::lock_guard<std::mutex> guard(igraph_lock());
    HandlerScope handlers;
    const auto n = static_cast<igraph_integer_t>(node_count);

    IntVector ends;
    RealVector weights, strengths;
    IntVector membership;
    Graph graph;
    if (auto rc = igraph_vector_int_init(&ends.value, 2 * static_cast<igraph_integer_t>(merged.size())); rc)
        return igraph_failure("allocate community graph", rc);
    ends.live = true;
    if (auto rc = igraph_vector_init(&weights.value, static_cast<igraph_integer_t>(merged.size())); rc)
        return igraph_failure("allocate community graph", rc);
    weights.live = true;
    if (auto rc = igraph_vector_init(&strengths.value, n); rc) return igraph_failure("allocate community graph", rc);
    strengths.live = true;
    if (auto rc = igraph_vector_int_init(&membership.value, n); rc)
        return igraph_failure("allocate community graph", rc);
    membership.live = true;

    igraph_integer_t slot = 0;
    for (const auto& [pair, weight] : merged) {
        VECTOR(ends.value)[2 * slot] = static_cast<igraph_integer_t>(pair.first);
        VECTOR(ends.value)[2 * slot + 1] = static_cast<igraph_integer_t>(pair.second);
        VECTOR(weights.value)[slot] = weight;
        VECTOR(strengths.value)[static_cast<igraph_integer_t>(pair.first)] += weight;
        VECTOR(strengths.value)[static_cast<igraph_integer_t>(pair.second)] += weight;
        ++slot;
    }
    if (auto rc = igraph_create(&graph.value, &ends.value, n, IGRAPH_UNDIRECTED); rc)
        return igraph_failure("enter module dependency edges into the community graph", rc);
    graph.live = true;

    // Node strengths as node weights and resolution / 2m make the routine's constant Potts
    // quality the modularity at that resolution.
    const double potts_resolution = params.resolution / (2.0 * total);
    if (auto rc = igraph_rng_seed(igraph_rng_default(), static_cast<igraph_uint_t>(params.seed)); rc)
        return igraph_failure("seed community detection", rc);

    const std::uint32_t passes = std::max<std::uint32_t>(1, params.max_iterations);
    std::vector<std::size_t> previous;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        igraph_integer_t clusters = 0;
        igraph_real_t quality = 0.0;
        if (auto rc = igraph_community_leiden(&graph.value, &weights.value, &strengths.value, potts_resolution, kBeta,
                                              pass > 0, 1, &membership.value, &clusters, &quality);
            rc)
            return igraph_failure("run Leiden community detection", rc);
        auto current = canonical(membership.value, node_count);
        if (current == previous) break;
        previous = std::move(current);
    }
    return previous;
}

} // namespace quillmark::analyze::cluster
