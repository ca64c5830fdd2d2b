// The call-site list: the sites behind one entity's edges and its unresolved call sites.
#include "mcp/tools/graph/call_sites.h"

#include <algorithm>
#include <system_error>
#include <tuple>
#include <vector>

#include "base/text/ascii.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/site_source.h"
#include "mcp/tools/shared/unresolved_hints.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/edges/edge_decoding.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/relation_edges.h"
#include "storage/query/edges/unresolved_calls.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
using storage::EdgeConfidence;

// Counted after the path filter, over calls and references together.
constexpr std::size_t kMaxSites = 200;
// Counted before the path filter: if 201 unresolved sites are read and 3 of the first 200 lie in
// tests, a "test" query returns 3 rows and is still marked truncated.
constexpr std::size_t kMaxUnresolvedSites = 200;

// One place in the source, seen from the subject. `owner_id` is the entity whose code holds the
// site and `other_id` the far end of the edge. For the callee role both are the calling entity;
// for the caller role the owner is the subject and the other end is what it calls or refers to.
struct CallSiteEdge {
    std::optional<std::string> file_id;
    std::optional<std::int64_t> byte_start;
    std::optional<std::int64_t> byte_end;
    std::string owner_id;
    std::string other_id;
    // Points at a string literal, so copying and sorting the struct is cheap and the text outlives
    // it; a pointer into a temporary string would dangle.
    const char* edge_kind;
    EdgeConfidence confidence;
};

struct Collected {
    std::vector<CallSiteEdge> edges; // one per site: the calls, then the references, each in source order
    bool sites_cut = false;          // a plug-in kept only some sites of an edge
    std::vector<storage::query::UnresolvedCallSiteRow> unresolved;
    bool unresolved_cut = false;
};

// The edge's own site, then each further site its properties keep.
void push_sites(Collected& out, CallSiteEdge site, const std::optional<std::string>& properties) {
    const auto further = storage::query::edge_further_sites(properties);
    // Once set by one edge the flag stays set, so it speaks for the whole collection and not for a
    // single edge.
    out.sites_cut |= further.cut;
    out.edges.push_back(site);
    // The by-value `site` is reused as a template in which only the byte range changes. An edge at
    // 10 to 20 with further spans 40 to 50 and 70 to 80 gives three entries with the same file,
    // owner and confidence.
    for (const auto& [start, end] : further.spans) {
        site.byte_start = start;
        site.byte_end = end;
        out.edges.push_back(site);
    }
}

// Source order from `first` on: by file (its id holds its path), then by place in it.
void sort_by_place(std::vector<CallSiteEdge>& sites, std::size_t first) {
    // An empty optional compares less than any value, so sites without a file or an offset come
    // first. Entries before `first` are not touched, and full ties keep the order they were read
    // in.
    std::stable_sort(sites.begin() + static_cast<std::ptrdiff_t>(first), sites.end(),
                     [](const CallSiteEdge& a, const CallSiteEdge& b) {
                         return std::tie(a.file_id, a.byte_start, a.byte_end, a.other_id) <
                                std::tie(b.file_id, b.byte_start, b.byte_end, b.other_id);
                     });
}

storage::Result<Collected> collect(storage::Connection& conn, const storage::EntityRecord& subject,
                                   const CallSiteQuery& query) {
    Collected out;
    const bool callee = query.role == CallSiteRole::Callee;
    // Each block is skipped only by the opposite kind, so Both runs the two of them. Unresolved
    // sites belong to the calls, which is why a references query returns none.
    if (query.kind != CallSiteKind::References) {
        const auto calls = callee ? QM_TRY(storage::query::callers_of(conn, subject.id, query.ceiling))
                                  : QM_TRY(storage::query::callees_of(conn, subject.id, query.ceiling));
        for (const auto& call : calls)
            push_sites(out,
                       CallSiteEdge{call.source_file_id, call.source_byte_start, call.source_byte_end,
                                    callee ? call.from_id : subject.id, callee ? call.from_id : call.to_id, "calls",
                                    call.confidence},
                       call.properties);
        sort_by_place(out.edges, 0);
        // One row past the cap tells whether the list was cut.
        out.unresolved =
            callee ? QM_TRY(storage::query::unresolved_sites_matching_callee(conn, subject, kMaxUnresolvedSites + 1))
                   : QM_TRY(storage::query::unresolved_sites_of_caller(conn, subject.id, kMaxUnresolvedSites + 1));
        if (out.unresolved.size() > kMaxUnresolvedSites) {
            out.unresolved.resize(kMaxUnresolvedSites);
            out.unresolved_cut = true;
        }
    }
    if (query.kind != CallSiteKind::Calls) {
        // The calls come first, then the references, each in source order.
        const std::size_t first = out.edges.size();
        // The last argument picks the direction: the subject's own references when it is the
        // caller, the references made to it when it is the callee.
        for (const auto& end : QM_TRY(storage::query::reference_edges_of(conn, subject.id, !callee))) {
            // This read takes no ceiling, unlike the call reads, so the weaker edges are dropped
            // here. The comparison relies on the enumerators of EdgeConfidence being ordered with
            // the least certain last.
            if (end.confidence > query.ceiling) continue;
            push_sites(out,
                       CallSiteEdge{end.source_file_id, end.source_byte_start, end.source_byte_end,
                                    callee ? end.other_id : subject.id, end.other_id, "references", end.confidence},
                       end.properties);
        }
        sort_by_place(out.edges, first);
    }
    return out;
}

// What the test-path rule is applied to: "/" and the path below the project root, so that a
// top-level tests/ counts and a root that itself lies inside a test directory does not.
class PathFilter {
public:
    PathFilter(CallSitePathFilter filter, const std::filesystem::path& root) : m_filter(filter) {
        // The error-code overload does not throw on a file-system error; the root is then used as
        // given. Trailing slashes go because rooted() expects the separator right after the
        // prefix, but a root of "/" is left whole.
        std::error_code error;
        const auto canonical = std::filesystem::weakly_canonical(root, error);
        m_root = (error ? root : canonical).string();
        while (m_root.size() > 1 && m_root.ends_with('/')) m_root.pop_back();
    }

    bool keeps(const OwnerMetadata& owner) const {
        if (m_filter == CallSitePathFilter::All) return true;
        // An owner without a path counts as neither production nor test code, so its sites show
        // only under "all".
        if (!owner.source_file_path) return false;
        // One comparison serves both filters: Test keeps a path when the rule says true,
        // Production when it says false.
        return is_test_path(rooted(*owner.source_file_path)) == (m_filter == CallSitePathFilter::Test);
    }

private:
    std::string rooted(const std::string& stored) const {
        // With the root /work/tests/app, a stored /work/tests/app/src/a.py becomes /src/a.py and
        // is not a test. The separator check keeps /work/tests/app2/a.py from being taken as lying
        // below that root.
        if (stored.size() > m_root.size() && stored.starts_with(m_root) && stored[m_root.size()] == '/')
            return stored.substr(m_root.size());
        if (stored.starts_with('/')) return stored;
        // The leading slash lets a relative tests/a.py match the "/tests/" rule.
        return "/" + stored;
    }

    CallSitePathFilter m_filter;
    std::string m_root;
};

// There is no default branch, so a compiler can warn when an enumerator is added; the return below
// the switch also serves Both.
const char* kind_word(CallSiteKind kind) {
    switch (kind) {
    case CallSiteKind::Calls: return "calls";
    case CallSiteKind::References: return "references";
    case CallSiteKind::Both: break;
    }
    return "both";
}

const char* path_word(CallSitePathFilter path) {
    switch (path) {
    case CallSitePathFilter::Production: return "production";
    case CallSitePathFilter::Test: return "test";
    case CallSitePathFilter::All: break;
    }
    return "all";
}

// Builds the columns that resolved and unresolved sites share; the callers add their own
// afterwards. The hash check writes its result straight into the row.
Json site_row(const SourceHashStatus& check, const OwnerMetadata& owner, std::optional<std::int64_t> start,
              std::optional<std::int64_t> end) {
    Json row{{"byte_end", base::optional_json(end)},
             {"byte_start", base::optional_json(start)},
             {"file", owner.source_file_path ? Json(*owner.source_file_path) : Json(nullptr)}};
    check.add_to(row);
    return row;
}

} // namespace

bool is_test_path(std::string_view path) {
    std::string normal(path);
    for (char& c : normal) c = c == '\\' ? '/' : base::ascii_lower(c);
    const std::size_t slash = normal.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(normal) : std::string_view(normal).substr(slash + 1);
    return normal.find("/tests/") != std::string::npos || normal.find("/test/") != std::string::npos ||
           name.starts_with("test_") || name.ends_with("_test.py") || name == "conftest.py";
}

storage::Result<std::optional<Json>> build_call_site_list(storage::Connection& conn, std::string_view entity_id,
                                                          const CallSiteQuery& query,
                                                          const std::filesystem::path& project_root) {
    auto subject = QM_TRY(storage::query::entity_by_id(conn, entity_id));
    // An unknown id is an empty optional and not an error, so the caller can tell "not found" from
    // a failed read.
    if (!subject) return std::optional<Json>{};
    const Collected collected = QM_TRY(collect(conn, *subject, query));
    OwnerCache owners;
    // Seeding the cache with the subject spares a second lookup for the sites it owns, which in
    // the caller role is each edge collected.
    owners.emplace(subject->id, owner_of(*subject));
    SourceFileCache files(project_root);
    const PathFilter filter(query.path, project_root);

    Json sites = Json::array();
    // Cut when a kept site is left out here, or a plug-in or the unresolved read kept only some.
    bool truncated = collected.sites_cut || collected.unresolved_cut;
    for (const auto& edge : collected.edges) {
        const OwnerMetadata* owner = QM_TRY(owner_metadata(conn, owners, edge.owner_id));
        if (!filter.keeps(*owner)) continue;
        // Tested after the filter and before the row is added, so exactly 200 kept sites are not
        // marked as cut; the 201st sets the flag and ends the loop.
        if (sites.size() >= kMaxSites) {
            truncated = true;
            break;
        }
        Json row = site_row(source_hash_status(files, *owner, edge.byte_start), *owner, edge.byte_start, edge.byte_end);
        row["confidence"] = storage::edge_confidence_text(edge.confidence);
        row["edge_kind"] = edge.edge_kind;
        row["other_id"] = edge.other_id;
        sites.push_back(std::move(row));
    }
    Json unresolved = Json::array();
    for (const auto& site : collected.unresolved) {
        const OwnerMetadata* owner = QM_TRY(owner_metadata(conn, owners, site.caller_entity_id));
        if (!filter.keeps(*owner)) continue;
        Json row = site_row(source_hash_status(files, *owner, site.source_byte_start), *owner, site.source_byte_start,
                            site.source_byte_end);
        row["callee_expr"] = site.callee_expr;
        unresolved.push_back(std::move(row));
    }
    Json result = Json::object();
    result["entity"] = entity_json(conn, *subject);
    // The filters are echoed as applied, defaults included, so a request without arguments still
    // shows what it was answered for.
    result["filters"] = Json{{"confidence", storage::edge_confidence_text(query.ceiling)},
                             {"kind", kind_word(query.kind)},
                             {"path", path_word(query.path)}};
    result["role"] = query.role == CallSiteRole::Callee ? "callee" : "caller";
    // Under a ceiling below Inferred the answer names a class of calls it leaves out, so an empty
    // site list need not mean that there are none.
    result["scope_excludes"] =
        query.ceiling == storage::EdgeConfidence::Inferred ? Json::array() : Json::array({kAttributeReceiverCalls});
    result["sites"] = std::move(sites);
    result["truncated"] = truncated;
    result["unresolved_sites"] = std::move(unresolved);
    return std::optional<Json>{std::move(result)};
}

storage::Result<std::optional<Json>> call_site_list_query(storage::Connection& conn, std::string_view reference,
                                                          const CallSiteQuery& query,
                                                          const std::filesystem::path& project_root) {
    // `reference` need not be the entity's own id, while the list is built from that id. The
    // entity is read again there, and if it has gone by then the answer is the same empty
    // optional.
    auto found = QM_TRY(storage::query::resolve_entity_or_sei(conn, reference));
    if (!found) return std::optional<Json>{};
    return build_call_site_list(conn, found->id, query, project_root);
}

} // namespace quillmark::mcp::tools::graph
