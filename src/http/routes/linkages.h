// Who calls an entity and whom it calls, from the index's `calls` edges: each neighbour once,
// with its call-site count and strongest confidence; neighbours blocked from briefings are only
// counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/errors/result.h"
#include "http/exchange/response.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::http {

class RequestContext;

enum class LinkageDirection { Callers, Callees };

struct LinkageEntry {
    std::string entity_id;
    std::uint64_t call_site_count = 0;
    storage::EdgeConfidence confidence = storage::EdgeConfidence::Resolved;
};

struct LinkageList {
    std::vector<LinkageEntry> entries; // ascending entity id
    std::uint64_t blocked_neighbor_count = 0;
};
struct LinkageEntityUnknown {};
struct LinkageEntityBlocked {};
using LinkageOutcome = std::variant<LinkageEntityUnknown, LinkageEntityBlocked, LinkageList>;

// The weakest confidence a request's `confidence` text admits; nothing for an unknown word.
std::optional<storage::EdgeConfidence> linkage_confidence_filter(const std::optional<std::string>& text);

// The listed neighbours of `entity_id`; the neighbours' block marks are read in IN-list chunks.
base::Result<LinkageOutcome> collect_linkages(storage::Connection& conn, std::string_view entity_id,
                                        LinkageDirection direction, storage::EdgeConfidence filter);

boost::asio::awaitable<HttpResponse> get_linkages(RequestContext& request, LinkageDirection direction);
boost::asio::awaitable<HttpResponse> batch_get_linkages(RequestContext& request, LinkageDirection direction);

} // namespace quillmark::http
