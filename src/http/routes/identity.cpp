// Identity routes: one pooled connection and one blocking step per request; they never write.
#include "http/routes/identity.h"

#include <map>

#include "http/exchange/error_model.h"
#include "http/exchange/path_param.h"
#include "http/exchange/request.h"
#include "http/exchange/reader_step.h"
#include "http/exchange/request_records.h"
#include "storage/reader/reader_pool.h"

namespace quillmark::http {
namespace {

// Translates between locators and SEIs and reports whether a binding is alive, with the lineage of
// an SEI. Each route checks its input first, then makes its storage calls in one on_reader step,
// and shapes the result as JSON. An identity without a live binding is an ordinary 200 answer,
// while bad input gives an error response and storage failures go through storage_error_response.
// The JSON helpers are shared, so a binding or an event looks the same in each route that shows
// it.
constexpr std::size_t kMaxBatch = 256;

// An absent value becomes JSON null, so the key stays in the object.
base::Json optional_text(const std::optional<std::string>& text) { return text ? base::Json(*text) : base::Json(nullptr); }

// The SEI is passed in separately because get_sei reports the one from its path, while the locator
// routes take it from the binding.
base::Json binding_json(std::string_view sei, const storage::sei::AliveBinding& binding) {
    base::Json out = base::Json::object();
    out["alive"] = true;
    out["content_hash"] = optional_text(binding.content_hash);
    out["current_locator"] = optional_text(binding.current_locator);
    out["sei"] = std::string(sei);
    return out;
}

base::Json lineage_json(const std::vector<storage::sei::LineageEvent>& events) {
    base::Json out = base::Json::array();
    for (const auto& event : events) out.push_back(lineage_event_json(event));
    return out;
}

} // namespace

// Returns the reason for refusal, so an empty result means the locator is good; a caller testing
// it as a boolean gets true for a bad one.
std::optional<std::string_view> parse_locator(std::string_view text) {
    // Tested before the shape, since a text such as quillmark:eid:x has three filled parts and
    // would pass as a locator.
    if (storage::sei::is_sei(text)) return "not a valid locator: input is an SEI (reserved quillmark:eid: prefix)";
    const std::size_t first = text.find(':');
    // Without the npos test, first + 1 would wrap to 0 and the search would start over.
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    // For py:function:a.b the colons are at 2 and 11 and all parts are filled. py::f fails because
    // its second colon directly follows the first, and py:fn: because nothing follows the second.
    // Further colons count as part of the qualname.
    if (second == std::string_view::npos || first == 0 || second == first + 1 || second + 1 == text.size())
        return "not a valid locator: expected {plugin}:{kind}:{qualname}";
    return std::nullopt;
}

base::Json lineage_event_json(const storage::sei::LineageEvent& event) {
    base::Json out = base::Json::object();
    out["event"] = event.event;
    out["new_locator"] = optional_text(event.new_locator);
    out["old_locator"] = optional_text(event.old_locator);
    out["recorded_at"] = event.recorded_at;
    out["run_id"] = event.run_id;
    return out;
}

boost::asio::awaitable<HttpResponse> resolve_locator(RequestContext& request) {
    auto read = co_await read_request_record(request, kResolveLocatorRequest);
    const auto* record = std::get_if<RecordValue>(&read);
    if (record == nullptr)
        co_return json_error_response(400, HttpErrorCode::InvalidPath, R"(request body must be a JSON object {"locator": "..."})");
    // A reference into `read`, which stays in the coroutine frame while the lookup below uses it.
    const std::string& locator = record->fields[0].text;
    if (auto refusal = parse_locator(locator)) co_return json_error_response(400, HttpErrorCode::InvalidPath, *refusal);
    auto binding = co_await on_reader(request, [&](storage::Connection& conn) {
        return storage::sei::alive_binding_by_locator(conn, locator);
    });
    if (!binding.ok()) co_return storage_error_response(binding.error());
    if (!*binding) co_return json_response(R"({"alive":false})");
    co_return json_response(base::dump_compact(binding_json((*binding)->sei, **binding)));
}

boost::asio::awaitable<HttpResponse> resolve_locator_batch(RequestContext& request) {
    auto read = co_await read_request_record(request, kResolveLocatorBatchRequest);
    const auto* record = std::get_if<RecordValue>(&read);
    if (record == nullptr)
        co_return json_error_response(400, HttpErrorCode::InvalidPath, R"(request body must be a JSON object {"locators": [...]})");
    const std::vector<std::string>& locators = record->fields[0].texts;
    // Exactly 256 locators pass; the limit counts entries as sent, duplicates included.
    if (locators.size() > kMaxBatch)
        co_return json_error_response(400, HttpErrorCode::BatchTooLarge, "locators[] exceeds the per-batch maximum of 256 entries");
    auto document = co_await on_reader(request, [&](storage::Connection& conn) -> base::Result<base::Json> {
        base::Json invalid = base::Json::array();
        base::Json not_found = base::Json::array();
        base::Json resolved = base::Json::object();
        for (const std::string& locator : locators) {
            // A malformed locator is only listed, and the loop goes on. A storage error in the
            // lookup below is different: it ends the step and fails the whole batch.
            if (parse_locator(locator)) {
                invalid.push_back(locator);
                continue;
            }
            auto binding = QM_TRY(storage::sei::alive_binding_by_locator(conn, locator));
            if (!binding) {
                not_found.push_back(locator);
                continue;
            }
            // Keyed by locator, so a repeated one collapses into a single entry, whereas the two
            // arrays keep repeats.
            resolved[locator] = binding_json(binding->sei, *binding);
        }
        base::Json out = base::Json::object();
        out["invalid"] = std::move(invalid);
        out["not_found"] = std::move(not_found);
        out["resolved"] = std::move(resolved);
        return out;
    });
    if (!document.ok()) co_return storage_error_response(document.error());
    co_return json_response(base::dump_compact(*document));
}

boost::asio::awaitable<HttpResponse> get_sei(RequestContext& request) {
    // at(0) requires the route pattern to capture one parameter.
    auto sei = decode_path_param(request.params().at(0));
    if (!sei) co_return path_param_rejection();
    auto lookup = co_await on_reader(request, [&](storage::Connection& conn) { return storage::sei::alive_binding_by_sei(conn, *sei); });
    if (!lookup.ok()) co_return storage_error_response(lookup.error());
    if (const auto* alive = std::get_if<storage::sei::Alive>(&*lookup))
        co_return json_response(base::dump_compact(binding_json(*sei, alive->binding)));
    base::Json out = base::Json::object();
    out["alive"] = false;
    // The lineage is added only when there is no live binding; a live one is answered above
    // without it.
    out["lineage"] = lineage_json(std::get<storage::sei::NotAlive>(*lookup).lineage);
    out["sei"] = *sei;
    co_return json_response(base::dump_compact(out));
}

boost::asio::awaitable<HttpResponse> get_sei_lineage(RequestContext& request) {
    auto sei = decode_path_param(request.params().at(0));
    if (!sei) co_return path_param_rejection();
    // Liveness is not looked at here, so the history of a live SEI can be read as well. No events
    // give an empty array, not a 404.
    auto events = co_await on_reader(request, [&](storage::Connection& conn) { return storage::sei::lineage_of(conn, *sei); });
    if (!events.ok()) co_return storage_error_response(events.error());
    base::Json out = base::Json::object();
    out["lineage"] = lineage_json(*events);
    out["sei"] = *sei;
    co_return json_response(base::dump_compact(out));
}

} // namespace quillmark::http
