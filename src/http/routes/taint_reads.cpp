// Taint-fact reads. A stored blob is checked and spliced into the answer as its own text, so
// that its spacing and number spellings (1.50 stays 1.50) reach the caller as stored.
#include "http/routes/taint_reads.h"

#include <fmt/format.h>

#include <map>
#include <unordered_map>

#include "base/json/json.h"
#include "base/utf8/utf8.h"
#include "http/exchange/error_model.h"
#include "http/exchange/query_string.h"
#include "http/exchange/record_reader.h"
#include "http/exchange/request.h"
#include "http/exchange/reader_step.h"
#include "http/exchange/request_records.h"
#include "storage/query/files/source_files.h"
#include "storage/tarnwick_taint/entity_id_candidates.h"
#include "storage/query/query_support.h"
#include "storage/reader/reader_pool.h"
#include "storage/tarnwick_taint/taint_facts.h"

namespace quillmark::http {
namespace {

namespace taint = storage::tarnwick_taint;

// Resolves qualified names to entity ids and answers reads of stored taint facts by name or by
// SEI. The three POST routes pass their body through read_guarded, which applies the project guard
// and the list cap before a reader is used; the GET route checks its query itself. Facts are then
// looked up in bulk, indexed by id or SEI, and written out by walking the request's own list, so
// answers follow its order. FactDocuments produces each document as finished JSON text, which is
// joined but not parsed again.
constexpr std::size_t kMaxNames = 2000;

HttpResponse too_many(std::string_view what) {
    // required text
    return json_error_response(413, HttpErrorCode::BatchTooLarge, fmt::format("too many {} in one request", what));
}

// Gives a complete JSON literal, quotes and escapes included, ready to be spliced into hand-built
// text.
std::string json_string(std::string_view text) { return base::dump_compact(base::Json(std::string(text))); }

// Builds the documents of stored facts, hashing each source file at most once per request.
class FactDocuments {
public:
    // Keeps a reference to `root`, which must outlive this object. Make a new object for each
    // request: remembered hashes are not refreshed.
    explicit FactDocuments(const std::filesystem::path& root) : m_root(root) {}

    // `key` is pasted in without escaping, so it must be a plain literal such as "qualname" or
    // "sei"; only `value` is encoded. The doubled braces are fmt's escape for a single one. The
    // result looks like {"qualname":"m.f","exists":false}.
    static std::string absent(std::string_view key, std::string_view value) {
        return fmt::format(R"({{"{}":{},"exists":false}})", key, json_string(value));
    }

    base::Result<std::string> present(std::string_view key, std::string_view value, const taint::TaintFactRow& row) {
        // The blob goes into the answer unparsed, so one broken blob would spoil the JSON of the
        // whole response. It is reported as corruption instead, which fails the request.
        if (auto error = raw_json_error(row.tarnwick_json))
            return storage::storage_error(storage::StorageError::Corruption{
                fmt::format("stored tarnwick_json for {} is not valid JSON: {}", row.entity_id, *error)});
        // The object is left open here and closed by the return below, so that the hash can be
        // added in between.
        std::string out = fmt::format(R"({{"{}":{},"tarnwick_json":{})", key, json_string(value), row.tarnwick_json);
        // The member is left out, not set to null, when the fact has no source path or no hash
        // could be had.
        if (auto hash = current_hash(row.source_file_path)) out += R"(,"current_content_hash":)" + json_string(*hash);
        return out + R"(,"exists":true})";
    }

private:
    std::optional<std::string> current_hash(const std::optional<std::string>& path) {
        if (!path) return std::nullopt;
        auto memo = m_hashes.find(*path);
        if (memo == m_hashes.end())
            memo = m_hashes.emplace(*path, storage::query::current_file_hash_within(m_root, *path)).first;
        return memo->second;
    }

    const std::filesystem::path& m_root;
    std::unordered_map<std::string, std::optional<std::string>> m_hashes;
};

// The body read as `spec` (project first, its list second), past the project guard and the cap
// on the list; otherwise the answer that refuses it.
boost::asio::awaitable<std::variant<RecordValue, HttpResponse>> read_guarded(RequestContext& request, const RecordSpec& spec,
                                                                             std::string_view listed) {
    auto read = co_await read_request_record(request, spec);
    // Unlike the linkage batch, the refusal carries the reader's own text.
    if (const auto* refused = std::get_if<BodyRejection>(&read))
        co_return json_error_response(400, HttpErrorCode::InvalidPath, refused->text);
    RecordValue& record = std::get<RecordValue>(read);
    // The guard comes before the cap, so a request meant for another project gets 403 even when
    // its list is too long.
    if (auto refusal = check_project_guard(request.state(), record.fields[0].text)) co_return *refusal;
    // Exactly 2000 entries pass and 2001 are refused. Repeated entries count each time.
    if (record.fields[1].texts.size() > kMaxNames) co_return too_many(listed);
    // `record` is a reference into `read`, so without the move the strings would be copied.
    co_return std::move(record);
}


// The documents must already be valid JSON, as they are joined without a check. No documents give
// "[]".
std::string json_array(const std::vector<std::string>& documents) {
    std::string out = "[";
    for (std::size_t i = 0; i < documents.size(); ++i) out += (i ? "," : "") + documents[i];
    return out + "]";
}

// The documents of `names`, one per name in order.
base::Result<std::vector<std::string>> query_taint_facts(storage::Connection& conn, const std::filesystem::path& root,
                                                         const std::vector<std::string>& names) {
    auto resolutions = QM_TRY(taint::function_id_candidates(conn, names));
    std::vector<std::string> ids;
    // Only names resolved to a single id take part in the lookup; the others are answered as
    // absent below.
    for (const auto& resolution : resolutions)
        if (const auto* one = std::get_if<taint::Resolved>(&resolution.outcome)) ids.push_back(one->id);
    std::unordered_map<std::string, taint::TaintFactRow> rows;
    // Keyed by entity id, so two names that resolve to the same entity share one row.
    for (auto& row : QM_TRY(taint::taint_facts_by_entity_ids(conn, ids))) rows.insert_or_assign(row.entity_id, std::move(row));
    FactDocuments documents(root);
    std::vector<std::string> out;
    out.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Resolutions are paired with names by position. The bounds check treats a name without a
        // resolution as unresolved.
        const auto* one = i < resolutions.size() ? std::get_if<taint::Resolved>(&resolutions[i].outcome) : nullptr;
        auto row = one != nullptr ? rows.find(one->id) : rows.end();
        if (row == rows.end()) {
            // A name that did not resolve and an entity without a stored fact get the same answer;
            // the caller cannot tell them apart.
            out.push_back(FactDocuments::absent("qualname", names[i]));
            continue;
        }
        out.push_back(QM_TRY(documents.present("qualname", names[i], row->second)));
    }
    return out;
}

} // namespace

// Returns nothing when the request may go on. An empty `project` skips the check; otherwise it
// must equal the last component of the project root, so with root "/srv/demo" only "demo" passes.
// If that component is empty or not valid UTF-8, every named project is refused.
std::optional<HttpResponse> check_project_guard(const HttpReadState& state, std::string_view project) {
    if (project.empty()) return std::nullopt;
    const std::string name = state.project_root.filename().string();
    if (!name.empty() && base::utf8::is_valid(name) && name == project) return std::nullopt;
    // required text
    return json_error_response(403, HttpErrorCode::ProjectMismatch, "project guard mismatch: this server serves a different project");
}

boost::asio::awaitable<HttpResponse> tarnwick_resolve(RequestContext& request) {
    auto read = co_await read_guarded(request, kResolveRequest, "qualnames");
    if (auto* refusal = std::get_if<HttpResponse>(&read)) co_return std::move(*refusal);
    const RecordValue& record = std::get<RecordValue>(read);
    const std::vector<std::string>& names = record.fields[1].texts;
    std::optional<std::string> plugin;
    // Absent and blank differ: without the field the search spans plugins, while a blank value is
    // refused.
    if (record.fields[2].present) plugin = record.fields[2].text;
    if (plugin && storage::query::is_blank(*plugin))
        co_return json_error_response(
            400, HttpErrorCode::InvalidPath,
            "plugin must not be blank when present (omit the plugin field for cross-plugin resolution)");
    auto resolutions = co_await on_reader(request, [&](storage::Connection& conn) {
        return plugin ? taint::function_id_candidates_for_plugins(conn, names, plugin) : taint::function_id_candidates(conn, names);
    });
    if (!resolutions.ok()) co_return storage_error_response(resolutions.error());
    base::Json resolved = base::Json::object();
    base::Json unresolved = base::Json::array();
    for (const auto& resolution : *resolutions) {
        // Any outcome but a single id puts the name in `unresolved`, without the reason.
        if (const auto* one = std::get_if<taint::Resolved>(&resolution.outcome))
            resolved[resolution.name] = one->id;
        else
            unresolved.push_back(resolution.name);
    }
    base::OrderedJson body = base::OrderedJson::object();
    // The two JSON types are bridged by writing one out as text and parsing it as the other.
    body["resolved"] = base::OrderedJson::parse(base::dump_compact(resolved));
    body["unresolved"] = base::OrderedJson::parse(base::dump_compact(unresolved));
    co_return json_response(base::dump_compact(body));
}

boost::asio::awaitable<HttpResponse> get_taint_fact(RequestContext& request) {
    auto query = read_taint_fact_query(request.query());
    if (!query) co_return json_error_response(400, HttpErrorCode::InvalidPath, "query parameters are invalid");
    if (auto refusal = check_project_guard(request.state(), query->project)) co_return *refusal;
    // Checked after the project guard, so a mismatch is reported first.
    if (storage::query::is_blank(query->qualname))
        co_return json_error_response(400, HttpErrorCode::InvalidPath, "qualname query parameter must not be blank");
    const std::vector<std::string> names{query->qualname};
    const auto& root = request.state().project_root;
    auto documents = co_await on_reader(request, [&](storage::Connection& conn) { return query_taint_facts(conn, root, names); });
    if (!documents.ok()) co_return storage_error_response(documents.error());
    // There is always a first element: the query returns one document per name and was given one
    // name. A missing fact is therefore an ordinary answer with "exists":false, not an error.
    co_return json_response(std::move(documents->front()));
}

boost::asio::awaitable<HttpResponse> batch_get_taint_facts(RequestContext& request) {
    auto read = co_await read_guarded(request, kBatchGetRequest, "qualnames");
    if (auto* refusal = std::get_if<HttpResponse>(&read)) co_return std::move(*refusal);
    const std::vector<std::string>& names = std::get<RecordValue>(read).fields[1].texts;
    const auto& root = request.state().project_root;
    auto documents = co_await on_reader(request, [&](storage::Connection& conn) { return query_taint_facts(conn, root, names); });
    if (!documents.ok()) co_return storage_error_response(documents.error());
    // One document per requested name in the same order, with repeated names repeated in the
    // answer.
    co_return json_response(json_array(*documents));
}

boost::asio::awaitable<HttpResponse> taint_facts_by_sei(RequestContext& request) {
    auto read = co_await read_guarded(request, kBatchGetBySeiRequest, "seis");
    if (auto* refusal = std::get_if<HttpResponse>(&read)) co_return std::move(*refusal);
    const std::vector<std::string>& seis = std::get<RecordValue>(read).fields[1].texts;
    const auto& root = request.state().project_root;
    auto documents = co_await on_reader(request, [&](storage::Connection& conn) -> base::Result<std::vector<std::string>> {
        std::unordered_map<std::string, taint::TaintFactRow> rows;
        for (auto& row : QM_TRY(taint::taint_facts_by_seis(conn, seis)))
            if (row.sei) rows.emplace(*row.sei, std::move(row));
        FactDocuments facts(root);
        std::vector<std::string> out;
        // Walking the request's list, not the map, restores the caller's order and gives each SEI
        // without a row its "exists":false document.
        for (const std::string& sei : seis) {
            auto row = rows.find(sei);
            out.push_back(row == rows.end() ? FactDocuments::absent("sei", sei) : QM_TRY(facts.present("sei", sei, row->second)));
        }
        return out;
    });
    if (!documents.ok()) co_return storage_error_response(documents.error());
    co_return json_response(json_array(*documents));
}

} // namespace quillmark::http
