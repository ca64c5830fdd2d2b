// The file routes: per path one lookup and, when the index holds no hash, one jailed read of
// the file, all inside the request's one blocking step.
#include "http/routes/files.h"

#include <algorithm>

#include "base/json/json.h"
#include "base/text/ascii.h"
#include "http/exchange/error_model.h"
#include "http/exchange/query_string.h"
#include "http/exchange/reader_step.h"
#include "http/exchange/request.h"
#include "http/exchange/request_records.h"
#include "storage/query/files/source_files.h"
#include "storage/query/query_support.h"
#include "storage/reader/reader_pool.h"

namespace quillmark::http {
namespace {

// Answers file lookups singly and in two batch forms. The batch routes share look_up_batch, which
// reads the body, applies the cap and runs lookup_batch_path for each query on one connection;
// each route supplies its spec, its limits and a function that lays out the outcomes. Queries and
// outcomes are matched by index, so both must keep the same length and order. get_file takes a
// separate path, because it answers with HTTP statuses and entity tags where a batch reports a
// status per path.
constexpr std::string_view kBlocked = "entity is briefing-blocked and cannot be exposed";
constexpr std::string_view kUnknownFile = "file is not known to Quillmark";

// Leaves the record empty, which resolve_files relies on to tell an error from a resolved file.
FileLookupOutcome failed(HttpErrorCode code, std::string_view message) {
    return FileLookupOutcome{FileLookupOutcome::Status::Error, std::nullopt, code, std::string(message)};
}

// Turns a storage error into an outcome of one path, so the rest of the batch can go on.
FileLookupOutcome failed(const base::Error& error) {
    StorageErrorMapping mapping = storage_error_mapping(error);
    return failed(mapping.code, mapping.message);
}

// The one place that decides which fields of a record leave the server, used by the single route
// and both batches. It does not look at briefing_blocked; callers must have refused blocked
// records before.
base::OrderedJson file_response(const storage::query::SourceFileRecord& record) {
    base::OrderedJson body = base::OrderedJson::object();
    body["entity_id"] = record.entity_id;
    body["content_hash"] = record.content_hash;
    body["canonical_path"] = record.canonical_path;
    body["language"] = record.language;
    return body;
}

std::string_view status_text(FileLookupOutcome::Status status) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new status. The return after the switch covers a value outside the enumeration.
    switch (status) {
    case FileLookupOutcome::Status::Resolved: return "resolved";
    case FileLookupOutcome::Status::NotFound: return "not_found";
    case FileLookupOutcome::Status::Blocked: return "blocked";
    case FileLookupOutcome::Status::Error: return "error";
    }
    return "error";
}

// The path and language of every element of a record list of file queries.
std::vector<std::pair<std::string, std::string>> file_queries(const RecordValue& record) {
    std::vector<std::pair<std::string, std::string>> out;
    // Position 0 is the path and 1 the language, as kFileQueryFields lists them; swapping the
    // table's rows would swap the two without any error.
    for (const RecordValue& query : record.fields[0].records) out.emplace_back(query.fields[0].text, query.fields[1].text);
    return out;
}

// Reads the body's file queries, refuses an unreadable body or one over `cap`, and looks each
// up on one pooled connection; the answer is built by `answer` from the outcomes.
template <class Answer>
boost::asio::awaitable<HttpResponse> look_up_batch(RequestContext& request, const RecordSpec& spec, std::string_view unreadable,
                                                   std::size_t cap, HttpErrorCode over_cap, std::string_view over_cap_message,
                                                   Answer answer) {
    auto read = co_await read_request_record(request, spec);
    // The pointer leads into `read`, which must outlive it. Whatever the reason for a rejection,
    // the client gets the route's one `unreadable` message.
    const auto* record = std::get_if<RecordValue>(&read);
    if (record == nullptr) co_return json_error_response(400, HttpErrorCode::InvalidPath, unreadable);
    const auto queries = file_queries(*record);
    // Checked before a connection is asked for, so an oversized batch costs no storage work. A
    // batch of exactly `cap` queries passes: with 1000, the 1001st entry causes the refusal.
    if (queries.size() > cap) co_return json_error_response(400, over_cap, over_cap_message);
    const HttpReadState& state = request.state();
    auto outcomes = co_await on_reader(request, [&](storage::Connection& conn) -> base::Result<std::vector<FileLookupOutcome>> {
        std::vector<FileLookupOutcome> out;
        out.reserve(queries.size());
        // One outcome is added per query, failed or not, which keeps outcomes[i] the answer to
        // queries[i]. A path given twice is looked up twice.
        for (const auto& [path, language] : queries) out.push_back(lookup_batch_path(conn, state.project_root, path, language));
        return out;
    });
    // The lambda itself returns no error, so a failure here concerns the reader step as a whole
    // and not a single path.
    if (!outcomes.ok()) co_return storage_error_response(outcomes.error());
    co_return json_response(answer(queries, *outcomes));
}

} // namespace

// Runs the checks from cheapest to dearest: blank path, index lookup, then the record with its
// hash. Each stage that fails ends in an outcome of its own, so the caller needs no error handling
// per path.
FileLookupOutcome lookup_batch_path(storage::Connection& conn, const std::filesystem::path& root, std::string_view path,
                                    std::string_view language) {
    using Status = FileLookupOutcome::Status;
    if (storage::query::is_blank(path)) return failed(HttpErrorCode::InvalidPath, "path must not be blank");
    auto match = storage::query::entity_for_source_path(conn, root, path, language);
    if (!match.ok()) return failed(match.error());
    if (!*match) return FileLookupOutcome{Status::NotFound, std::nullopt, HttpErrorCode::NotFound, std::string(kUnknownFile)};
    auto record = storage::query::file_record_with_hash(root, std::move(**match));
    if (!record.ok()) return failed(record.error());
    // The record is dropped here and only a fixed message goes on, so neither the hash nor the
    // canonical path of a blocked file can reach an answer.
    if (record->briefing_blocked)
        return FileLookupOutcome{Status::Blocked, std::nullopt, HttpErrorCode::BriefingBlocked, std::string(kBlocked)};
    // The code is a filler: neither batch route reads the code or the message of a resolved
    // outcome.
    return FileLookupOutcome{Status::Resolved, std::move(*record), HttpErrorCode::Internal, {}};
}

// Gives one result per path in request order, each with its own status and body. The HTTP status
// is 200 even if no path was resolved, so clients must look at each entry.
boost::asio::awaitable<HttpResponse> resolve_files(RequestContext& request) {
    using Queries = std::vector<std::pair<std::string, std::string>>;
    co_return co_await look_up_batch(
        request, kResolveFilesRequest, R"(request body must be a JSON object {"paths": [...]})", 1000,
        HttpErrorCode::InvalidPath, "paths[] exceeds the per-batch maximum of 1000 entries",
        [](const Queries& queries, const std::vector<FileLookupOutcome>& outcomes) {
            base::OrderedJson results = base::OrderedJson::array();
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const FileLookupOutcome& outcome = outcomes[i];
                base::Json body = base::Json::object();
                // lookup_batch_path sets a record for Resolved alone, so its presence is enough to
                // choose between the file's fields and the error pair.
                if (outcome.record) {
                    body = base::to_sorted(file_response(*outcome.record));
                } else {
                    body["code"] = std::string(wire_form(outcome.code));
                    body["error"] = outcome.message;
                }
                base::OrderedJson response = base::OrderedJson::object();
                response["status"] = std::string(status_text(outcome.status));
                // The inner body is a key-sorted Json while the wrapper keeps insertion order.
                // Writing it out and parsing it again carries the sorted order over:
                // canonical_path, content_hash, entity_id, language.
                response["body"] = base::OrderedJson::parse(base::dump_compact(body));
                base::OrderedJson result = base::OrderedJson::object();
                result["path"] = queries[i].first;
                result["response"] = std::move(response);
                results.push_back(std::move(result));
            }
            base::OrderedJson answer = base::OrderedJson::object();
            answer["results"] = std::move(results);
            return base::dump_compact(answer);
        });
}

// Sorts the outcomes into four lists, each in request order. Unknown and blocked paths appear as
// bare strings, while errors carry a code and a message.
boost::asio::awaitable<HttpResponse> batch_files(RequestContext& request) {
    using Queries = std::vector<std::pair<std::string, std::string>>;
    co_return co_await look_up_batch(
        request, kBatchFileRequest, R"(request body must be a JSON object {"queries": [...]})", 256,
        HttpErrorCode::BatchTooLarge, "queries[] exceeds the per-batch maximum of 256 entries",
        [](const Queries& queries, const std::vector<FileLookupOutcome>& outcomes) {
            using Status = FileLookupOutcome::Status;
            base::OrderedJson resolved = base::OrderedJson::array();
            base::OrderedJson not_found = base::OrderedJson::array();
            base::OrderedJson blocked = base::OrderedJson::array();
            base::OrderedJson errors = base::OrderedJson::array();
            for (std::size_t i = 0; i < queries.size(); ++i) {
                const std::string& path = queries[i].first;
                const FileLookupOutcome& outcome = outcomes[i];
                if (outcome.status == Status::NotFound) {
                    not_found.push_back(path);
                } else if (outcome.status == Status::Blocked) {
                    blocked.push_back(path);
                } else if (outcome.status == Status::Error) {
                    base::OrderedJson error = base::OrderedJson::object();
                    error["requested_path"] = path;
                    error["code"] = std::string(wire_form(outcome.code));
                    error["message"] = outcome.message;
                    errors.push_back(std::move(error));
                } else {
                    // What remains is Resolved, the status that comes with a record, so the
                    // dereference below is valid. A new status would also land here and needs a
                    // branch of its own first.
                    base::OrderedJson entry = base::OrderedJson::object();
                    entry["requested_path"] = path;
                    // The path as asked stays beside the canonical path, which may be spelled
                    // differently; it is what lets the client match the entry to its query.
                    entry.update(file_response(*outcome.record));
                    resolved.push_back(std::move(entry));
                }
            }
            // All four lists are present even when empty, so an empty batch still gives the
            // complete shape.
            base::OrderedJson answer = base::OrderedJson::object();
            answer["resolved"] = std::move(resolved);
            answer["not_found"] = std::move(not_found);
            answer["briefing_blocked"] = std::move(blocked);
            answer["errors"] = std::move(errors);
            return base::dump_compact(answer);
        });
}

bool if_none_match_matches(std::string_view header, std::string_view etag) {
    if (!base::is_header_value_text(header)) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = header.find(',', start);
        // A trailing comma is harmless: in the value "a1", the comma is at 4, the next start is 5,
        // the length of the text, and substr yields an empty piece there. That piece cannot match,
        // since a tag has at least its two quotes.
        std::string_view piece =
            base::trim_ascii_blanks(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // The W/ prefix is ignored, as If-None-Match calls for weak comparison.
        if (piece == "*" || piece == etag || (piece.starts_with("W/") && piece.substr(2) == etag)) return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

boost::asio::awaitable<HttpResponse> get_file(RequestContext& request) {
    auto query = read_resolve_file_query(request.query());
    if (!query) co_return json_error_response(400, HttpErrorCode::InvalidPath, "query parameters are invalid");
    if (storage::query::is_blank(query->path))
        co_return json_error_response(400, HttpErrorCode::InvalidPath, "path query parameter must not be blank");
    const HttpReadState& state = request.state();
    using Found = std::optional<storage::query::SourceFileRecord>;
    // The answer is put together after this step, from the returned record alone, so the
    // connection is not used outside the lambda.
    auto found = co_await on_reader(request, [&](storage::Connection& conn) -> base::Result<Found> {
        auto match = QM_TRY(storage::query::entity_for_source_path(conn, state.project_root, query->path, query->language));
        if (!match) return Found{};
        // The index's own root: the file is read only where it lies inside the project.
        return Found{QM_TRY(storage::query::file_record_with_hash(state.project_root, std::move(*match)))};
    });
    if (!found.ok()) co_return storage_error_response(found.error());
    // An empty optional is a successful lookup without a match, kept apart from the storage
    // failures handled above.
    if (!*found) co_return json_error_response(404, HttpErrorCode::NotFound, kUnknownFile);
    const storage::query::SourceFileRecord& record = **found;
    // Refusing before the tag is built means a conditional request for a blocked file gets 403
    // too, and never learns whether its hash was right.
    if (record.briefing_blocked) {
        log_briefing_blocked_refusal(record.canonical_path, *record.briefing_blocked);
        co_return json_error_response(403, HttpErrorCode::BriefingBlocked, kBlocked);
    }
    const std::string etag = "\"" + record.content_hash + "\"";
    std::vector<std::pair<std::string, std::string>> headers;
    // When the tag is left out, no listed tag can match it either, since an accepted If-None-Match
    // value holds only header text; "*" still gives 304.
    if (base::is_header_value_text(etag)) headers.emplace_back("ETag", etag);
    // The 304 repeats the ETag but has no body and an empty content type, so no content-type
    // header goes with it.
    if (auto condition = request.header("If-None-Match"); condition && if_none_match_matches(*condition, etag))
        co_return HttpResponse{304, "", "", std::move(headers)};
    HttpResponse response = json_response(base::dump_compact(file_response(record)));
    response.headers = std::move(headers);
    co_return response;
}

} // namespace quillmark::http
