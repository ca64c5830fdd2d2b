// GET /api/v1/files: one lookup and, when the index holds no hash, one jailed read of the file,
// both inside the request's blocking step.
#include "http/files.h"

#include <algorithm>

#include "base/json.h"
#include "http/error_model.h"
#include "http/query_string.h"
#include "http/request.h"
#include "storage/files/source_files.h"
#include "storage/queries/query_support.h"
#include "storage/sqlite/reader_pool.h"

namespace quillmark::http {
namespace {

// Answers a lookup of one project file by path and language, with support for conditional
// requests. get_file validates the query, does its storage and file work in one blocking step, and
// then turns the result into an error, a 304 or a JSON body. The content hash in quotes serves as
// the entity tag, which if_none_match_matches compares with the client's list after trimming each
// piece. The refusal of a blocked file comes before any use of the tag.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Accepts TAB and 0x20 to 0x7e; CR, LF and bytes from 0x80 up fail, and an empty text passes.
bool is_header_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
}

} // namespace

bool if_none_match_matches(std::string_view header, std::string_view etag) {
    if (!is_header_text(header)) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = header.find(',', start);
        // For the header W/"a", "b" and the tag "b", the first comma is at 5 and the piece W/"a"
        // does not match; the search resumes at 6, where the trimmed piece "b" does.
        std::string_view piece =
            trim_ows(header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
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
    // The lambda borrows query and state by reference, which holds because both live in the
    // coroutine frame until the awaited step has ended.
    auto found = co_await request.run_blocking([&]() -> base::Result<Found> {
        auto conn = QM_TRY(state.pool.get());
        QM_TRY(storage::reader::configure_reader_connection(*conn));
        auto match = QM_TRY(storage::query::entity_for_source_path(*conn, state.project_root, query->path, query->language));
        if (!match) return Found{};
        // The index's own root: the file is read only where it lies inside the project.
        return Found{QM_TRY(storage::query::file_record_with_hash(state.project_root, std::move(*match)))};
    });
    // Three results are told apart: a storage failure, a success holding no record (404), and a
    // record.
    if (!found.ok()) co_return storage_error_response(found.error());
    if (!*found) co_return json_error_response(404, HttpErrorCode::NotFound, "file is not known to Quillmark");
    const storage::query::SourceFileRecord& record = **found;
    // This must stay ahead of the If-None-Match test, or a 304 would confirm a guessed hash of a
    // blocked file.
    if (record.briefing_blocked) {
        log_briefing_blocked_refusal(record.canonical_path, *record.briefing_blocked);
        co_return json_error_response(403, HttpErrorCode::BriefingBlocked, "entity is briefing-blocked and cannot be exposed");
    }
    const std::string etag = "\"" + record.content_hash + "\"";
    std::vector<std::pair<std::string, std::string>> headers;
    // A hash with, say, a line break would corrupt the header block, so its tag is not sent.
    if (is_header_text(etag)) headers.emplace_back("ETag", etag);
    if (auto condition = request.header("If-None-Match"); condition && if_none_match_matches(*condition, etag))
        co_return HttpResponse{304, "", "", std::move(headers)};
    base::OrderedJson body = base::OrderedJson::object();
    body["entity_id"] = record.entity_id;
    body["content_hash"] = record.content_hash;
    body["canonical_path"] = record.canonical_path;
    body["language"] = record.language;
    HttpResponse response = json_response(base::dump_compact(body));
    // json_response starts with no further headers, so the tag is added afterwards.
    response.headers = std::move(headers);
    co_return response;
}

} // namespace quillmark::http
