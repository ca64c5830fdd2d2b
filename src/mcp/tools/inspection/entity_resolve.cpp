/*
 * Turns a batch of pasted identifiers into result rows, one per entry and in the order sent.
 * Entries split into two paths: SEIs are looked up one at a time, while the other names are
 * resolved together in one batch whose outcomes are then handed out by position. A name with no
 * match gets a second chance through re-exports. The split is made twice, once to build the batch
 * and once to consume it, so both passes must use the same test and the same order.
 */
#include "mcp/tools/inspection/entity_resolve.h"

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/sei/sei.h"
#include "storage/tarnwick_taint/entity_id_candidates.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/entities/reexports.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::inspection {

namespace {

namespace taint = storage::tarnwick_taint;

bool is_sei_entry(std::string_view entry) { return storage::sei::is_sei(base::trim_unicode_whitespace(entry)); }

// Scans left to right and takes colons in pairs: `a::b` becomes `a.b`, `a:b` is unchanged, and
// `a:::b` becomes `a.:b`.
std::string dotted(std::string_view entry) {
    std::string out;
    out.reserve(entry.size());
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == ':' && i + 1 < entry.size() && entry[i + 1] == ':') {
            out.push_back('.');
            ++i;
            continue;
        }
        out.push_back(entry[i]);
    }
    return out;
}

// Flattens an outcome to a list: one id when resolved, several when ambiguous, empty otherwise.
// The ids are moved out, so an outcome can be used only once.
std::vector<std::string> candidate_ids(taint::NameOutcome&& outcome) {
    if (auto* one = std::get_if<taint::Resolved>(&outcome)) return {std::move(one->id)};
    if (auto* many = std::get_if<taint::Ambiguous>(&outcome)) return std::move(many->ids);
    return {};
}

// A name no entity holds may be a package's public name for one (`flask.Flask` for
// `flask.app.Flask`): the candidates of the name it stands for, and the re-export followed.
struct Reexport {
    std::vector<std::string> ids;
    base::Json evidence;
};

base::Result<std::optional<Reexport>> through_reexports(storage::Connection& conn, const std::string& name,
                                                        const ResolveRequest& request) {
    std::vector<std::string> ids;
    // The callback does two jobs: it tells follow_reexports whether a name is held, and it leaves
    // that name's ids in the outer variable. A later probe overwrites them, so the walk must end
    // on the name it accepts. The request's kind and plugin apply here too, so a name held only by
    // entities they exclude does not count.
    const storage::query::NameHeld held = [&](const std::string& candidate) -> base::Result<bool> {
        auto found = QM_TRY(taint::entity_id_prefixes(conn, {candidate}, request.kind, request.plugin));
        ids = candidate_ids(std::move(found.front().outcome));
        return !ids.empty();
    };
    auto followed = QM_TRY(storage::query::follow_reexports(conn, name, held));
    if (!followed) return std::optional<Reexport>();
    return std::optional<Reexport>(Reexport{
        std::move(ids), base::Json{{"defining_name", followed->defining_name}, {"through", followed->through}}});
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

} // namespace

base::Result<ResolveRequest> parse_resolve_request(const base::Json& arguments) {
    constexpr std::string_view kNotAnArray = "qualnames must be a non-empty array";
    auto found = arguments.find("qualnames");
    // identifiers is read only when qualnames is absent. A qualnames that is present but null or
    // empty is an error, even beside a good identifiers array.
    if (found == arguments.end()) found = arguments.find("identifiers");
    if (found == arguments.end() || !found->is_array() || found->empty()) return base::Error(std::string(kNotAnArray));
    // Exactly 2000 entries pass; 2001 are refused as a whole, not cut short.
    if (found->size() > kResolveBatchCap)
        return base::Error(fmt::format("qualnames exceeds the {}-entry batch cap", kResolveBatchCap));
    ResolveRequest request;
    request.entries.reserve(found->size());
    for (const auto& entry : *found) {
        if (!entry.is_string()) return base::Error("each qualname must be a string");
        const std::string& text = entry.get_ref<const std::string&>();
        // Trimming serves only the blank test. The entry is stored untrimmed, because the answer
        // repeats it as qualname.
        if (base::trim_unicode_whitespace(text).empty())
            return base::Error("qualnames must not contain a blank entry");
        request.entries.push_back(text);
    }
    request.kind = owned(QM_TRY(arg_optional_non_blank_string(arguments, "kind")));
    request.plugin = owned(QM_TRY(arg_optional_non_blank_string(arguments, "plugin")));
    return request;
}

std::vector<std::string> non_sei_lookup_names(const std::vector<std::string>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        if (!is_sei_entry(entry)) names.push_back(dotted(entry));
    return names;
}

base::Result<base::Json> resolve_entities(storage::Connection& conn, const ResolveRequest& request) {
    // Held until the function returns, so it spans the batch lookup and the queries made for each
    // entry.
    const auto scope = QM_TRY(storage::ReadScope::open(conn));
    auto resolutions =
        QM_TRY(taint::entity_id_prefixes(conn, non_sei_lookup_names(request.entries), request.kind, request.plugin));
    // Advances only on entries that are not SEIs. For `a::b`, an SEI and `c`, the batch is `a.b`,
    // `c`: the first entry takes outcome 0, the SEI takes none and `c` takes outcome 1.
    std::size_t next_resolution = 0;
    base::Json results = base::Json::array();
    for (const auto& entry : request.entries) {
        base::Json candidates = base::Json::array();
        base::Json reexport = nullptr;
        // An SEI yields one candidate or none, so its row is never ambiguous.
        if (is_sei_entry(entry)) {
            auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, base::trim_unicode_whitespace(entry)));
            if (entity) candidates.push_back(entity_json(conn, *entity));
        } else {
            std::vector<std::string> ids = candidate_ids(std::move(resolutions.at(next_resolution++).outcome));
            if (ids.empty()) {
                // Tried only when the direct lookup gave no ids, so a re-export never competes
                // with an entity that holds the name itself.
                if (auto followed = QM_TRY(through_reexports(conn, dotted(entry), request))) {
                    ids = std::move(followed->ids);
                    reexport = std::move(followed->evidence);
                }
            }
            // An id whose row is not found is dropped, so the result kind counts rows, not ids:
            // two ids with one row left read as resolved.
            for (const auto& id : ids)
                if (auto entity = QM_TRY(storage::query::entity_by_id(conn, id)))
                    candidates.push_back(entity_json(conn, *entity));
        }
        // Must be worked out before the row is built, since building it moves candidates away.
        const char* kind = candidates.empty() ? "unresolved" : candidates.size() == 1 ? "resolved" : "ambiguous";
        base::Json row{{"candidates", std::move(candidates)}, {"qualname", entry}, {"result_kind", kind}};
        // The key is left out, not set to null, when no re-export was followed.
        if (!reexport.is_null()) row["reexport"] = std::move(reexport);
        results.push_back(std::move(row));
    }
    return ok_envelope_plain(base::Json{{"results", std::move(results)},
                                        {"scope_excludes", base::Json::array({"heuristic-tier-not-implemented"})}});
}

ToolOutcome entity_resolve_tool(const ToolCall& call) {
    auto request = parse_resolve_request(call.arguments);
    if (!request.ok()) return ArgumentError{request.error().message()};
    return pooled_read_envelope(call, [request = std::move(request).value()](storage::Connection& conn) {
        return resolve_entities(conn, request);
    });
}

} // namespace quillmark::mcp::tools::inspection
