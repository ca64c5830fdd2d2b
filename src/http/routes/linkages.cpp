// The linkage routes of the HTTP read API.
#include "http/routes/linkages.h"

#include <algorithm>
#include <limits>
#include <map>

#include "base/json/json.h"
#include "http/exchange/error_model.h"
#include "http/exchange/path_param.h"
#include "http/exchange/query_string.h"
#include "http/exchange/reader_step.h"
#include "http/exchange/request.h"
#include "http/exchange/request_records.h"
#include "storage/query/files/source_files.h"
#include "storage/query/edges/call_edges.h"
#include "storage/reader/reader_pool.h"

namespace quillmark::http {
namespace {

using storage::EdgeConfidence;

// Answers who calls an entity and whom it calls, for one entity or for a batch. Both handlers turn
// the request into a confidence filter and a page limit, then run collect_linkages on a reader
// connection. That function groups the edges by neighbour, drops the neighbours it may not show
// and returns one of three outcomes. The single route gives each refusal its own status, while the
// batch route leaves such entities out. Request values are checked before a reader is asked for,
// so a bad request costs no storage work.
constexpr std::uint32_t kDefaultLimit = 50;
constexpr std::uint32_t kMaxLimit = 200;
constexpr std::size_t kMaxLinkageBatch = 50;
constexpr std::string_view kBadConfidence = "confidence must be one of: resolved, ambiguous, inferred, all";

// Running tally for one neighbour. `strongest` starts at the weakest level because edges lower it
// with std::min: a smaller enum value means a stronger confidence.
struct Group {
    std::uint64_t count = 0;
    EdgeConfidence strongest = EdgeConfidence::Inferred;
};

// A missing limit becomes 50 and a larger one is cut to 200 without an error, so 500 gives 200.
// Zero is kept and gives an empty page.
std::uint32_t page_limit(std::optional<std::uint32_t> limit) { return std::min(limit.value_or(kDefaultLimit), kMaxLimit); }

base::Json entry_json(const LinkageEntry& entry) {
    base::Json out = base::Json::object();
    out["call_site_count"] = entry.call_site_count;
    out["confidence"] = std::string(storage::edge_confidence_text(entry.confidence));
    out["entity_id"] = entry.entity_id;
    return out;
}

std::string_view list_key(LinkageDirection direction) { return direction == LinkageDirection::Callers ? "callers" : "callees"; }

} // namespace

// The result is a lower bound, not an exact match: no text admits resolved edges alone, and "all"
// maps to the weakest level, which makes it the same as "inferred". An empty optional means the
// text was refused, so callers must test it before use.
std::optional<EdgeConfidence> linkage_confidence_filter(const std::optional<std::string>& text) {
    if (!text) return EdgeConfidence::Resolved;
    if (*text == "all") return EdgeConfidence::Inferred;
    return storage::edge_confidence_from_text(*text);
}

base::Result<LinkageOutcome> collect_linkages(storage::Connection& conn, std::string_view entity_id,
                                        LinkageDirection direction, EdgeConfidence filter) {
    // The entity's own mark is read before its edges, so an unknown or blocked entity returns
    // early and not even its neighbour counts are computed.
    auto status = QM_TRY(storage::query::briefing_blocked_of(conn, entity_id));
    if (std::holds_alternative<storage::query::BriefingMissing>(status)) return LinkageOutcome{LinkageEntityUnknown{}};
    if (std::holds_alternative<storage::query::BriefingBlocked>(status)) return LinkageOutcome{LinkageEntityBlocked{}};
    auto edges = QM_TRY(direction == LinkageDirection::Callers ? storage::query::callers_of(conn, entity_id, filter)
                                                               : storage::query::callees_of(conn, entity_id, filter));
    std::map<std::string, Group> groups;
    for (const auto& edge : edges) {
        // The neighbour is the far end of the edge: the caller's id when listing callers, the
        // callee's when listing callees. Three edges from one caller, one of them resolved and two
        // inferred, become one group with count 3 and confidence resolved.
        Group& group = groups[direction == LinkageDirection::Callers ? edge.from_id : edge.to_id];
        ++group.count;
        group.strongest = std::min(group.strongest, edge.confidence);
    }
    std::vector<std::string> ids;
    ids.reserve(groups.size());
    for (const auto& [id, group] : groups) ids.push_back(id);
    // All marks are fetched in one call after grouping, so each neighbour is looked up once
    // however many edges it has.
    auto marks = QM_TRY(storage::query::briefing_blocked_of_each(conn, ids));
    LinkageList list;
    for (auto& [id, group] : groups) {
        auto mark = marks.find(id);
        // A neighbour for which no mark came back is neither listed nor counted as blocked.
        if (mark == marks.end()) continue;
        if (std::holds_alternative<storage::query::BriefingBlocked>(mark->second)) {
            // Counts neighbours, not call sites: a blocked caller with five edges adds 1. Its id
            // must not reach the list.
            ++list.blocked_neighbor_count;
            continue;
        }
        // The map is walked in key order, which gives the ascending ids that paging by offset
        // relies on.
        list.entries.push_back(LinkageEntry{id, group.count, group.strongest});
    }
    return LinkageOutcome{std::move(list)};
}

boost::asio::awaitable<HttpResponse> get_linkages(RequestContext& request, LinkageDirection direction) {
    auto query = read_linkage_query(request.query());
    if (!query) co_return json_error_response(400, HttpErrorCode::InvalidPath, "query parameters are invalid");
    auto filter = linkage_confidence_filter(query->confidence);
    if (!filter) co_return json_error_response(400, HttpErrorCode::InvalidPath, kBadConfidence);
    const std::uint32_t limit = page_limit(query->limit);
    const std::uint64_t offset = query->offset.value_or(0);
    auto entity_id = decode_path_param(request.params().at(0));
    if (!entity_id) co_return path_param_rejection();
    // The lambda borrows locals of this coroutine. They stay alive because the coroutine is
    // suspended here until the reader step is done.
    auto outcome = co_await on_reader(request, [&](storage::Connection& conn) {
        return collect_linkages(conn, *entity_id, direction, *filter);
    });
    if (!outcome.ok()) co_return storage_error_response(outcome.error());
    if (std::holds_alternative<LinkageEntityUnknown>(*outcome))
        co_return json_error_response(404, HttpErrorCode::NotFound, "entity is not known to Quillmark");
    if (std::holds_alternative<LinkageEntityBlocked>(*outcome))
        co_return json_error_response(403, HttpErrorCode::BriefingBlocked, "entity is briefing-blocked and cannot be exposed");
    const auto& entries = std::get<LinkageList>(*outcome).entries;
    // Counts the listed neighbours before paging; blocked ones are reported apart and are not part
    // of it.
    const std::uint64_t total = entries.size();
    base::Json page = base::Json::array();
    // Clamping the start to `total` turns an offset past the end into an empty page rather than an
    // out-of-range index.
    for (std::uint64_t i = std::min(offset, total); i < total && page.size() < limit; ++i) page.push_back(entry_json(entries[i]));
    const std::uint64_t shown = page.size();
    // True when entries remain after this page. With total 120 and limit 50, offset 0 shows 50 and
    // 50 < 120 is true; offset 100 shows 20 and 120 < 120 is false. The sum saturates so that it
    // cannot wrap to a small number.
    const bool truncated = (offset > std::numeric_limits<std::uint64_t>::max() - shown ? std::numeric_limits<std::uint64_t>::max()
                                                                                         : offset + shown) < total;
    base::Json body = base::Json::object();
    body["blocked_neighbor_count"] = std::get<LinkageList>(*outcome).blocked_neighbor_count;
    body[std::string(list_key(direction))] = std::move(page);
    body["entity_id"] = *entity_id;
    body["total"] = total;
    body["truncated"] = truncated;
    co_return json_response(base::dump_compact(body));
}

boost::asio::awaitable<HttpResponse> batch_get_linkages(RequestContext& request, LinkageDirection direction) {
    auto read = co_await read_request_record(request, kLinkageBatchRequest);
    auto* record = std::get_if<RecordValue>(&read);
    if (record == nullptr)
        co_return json_error_response(400, HttpErrorCode::InvalidPath,
                                      R"(request body must be a JSON object {"entity_ids": [...]})");
    // Fields are read by position: 0 holds the ids, 1 the confidence, 2 the limit. The order must
    // agree with kLinkageBatchRequest.
    const std::vector<std::string>& ids = record->fields[0].texts;
    if (ids.size() > kMaxLinkageBatch)
        co_return json_error_response(400, HttpErrorCode::BatchTooLarge,
                                      "entity_ids[] exceeds the per-batch maximum of 50 entries");
    std::optional<std::string> confidence;
    if (record->fields[1].present) confidence = record->fields[1].text;
    auto filter = linkage_confidence_filter(confidence);
    if (!filter) co_return json_error_response(400, HttpErrorCode::InvalidPath, kBadConfidence);
    const std::uint32_t limit = page_limit(record->fields[2].number);
    using Lists = std::map<std::string, LinkageList>;
    auto lists = co_await on_reader(request, [&](storage::Connection& conn) -> base::Result<Lists> {
        Lists out;
        for (const std::string& id : ids) {
            auto outcome = QM_TRY(collect_linkages(conn, id, direction, *filter));
            // Unknown and blocked entities get no key in either result object, whereas an entity
            // without neighbours gets a count of 0 and an empty array. A repeated id ends up as
            // one key. A storage error on one id fails the whole batch.
            if (auto* list = std::get_if<LinkageList>(&outcome)) out.insert_or_assign(id, std::move(*list));
        }
        return out;
    });
    if (!lists.ok()) co_return storage_error_response(lists.error());
    base::Json counts = base::Json::object();
    base::Json results = base::Json::object();
    for (const auto& [id, list] : *lists) {
        counts[id] = list.blocked_neighbor_count;
        base::Json entries = base::Json::array();
        // The limit applies to each entity separately, not to the batch as a whole.
        for (std::size_t i = 0; i < list.entries.size() && i < limit; ++i) entries.push_back(entry_json(list.entries[i]));
        results[id] = std::move(entries);
    }
    base::Json body = base::Json::object();
    body["blocked_neighbor_counts"] = std::move(counts);
    body["results"] = std::move(results);
    co_return json_response(base::dump_compact(body));
}

} // namespace quillmark::http
