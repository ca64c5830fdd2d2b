// The file routes of the HTTP read API: a project path's file entity, hash, canonical path and
// language, never for a file blocked from briefings.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/exchange/error_model.h"
#include "http/exchange/response.h"
#include "storage/query/files/source_files.h"

namespace quillmark::http {

class RequestContext;

// Whether an If-None-Match value names `etag`: "*", the tag itself or "W/" and the tag, in a
// comma-separated list. A value with a byte outside TAB and visible ASCII matches nothing.
bool if_none_match_matches(std::string_view header, std::string_view etag);

// One path of a batch: its record, or why there is none (the status, code and message the
// answer gives it). A failure of one path never fails the batch.
struct FileLookupOutcome {
    enum class Status { Resolved, NotFound, Blocked, Error };
    Status status = Status::Error;
    std::optional<storage::query::SourceFileRecord> record;
    HttpErrorCode code = HttpErrorCode::Internal;
    std::string message;
};

FileLookupOutcome lookup_batch_path(storage::Connection& conn, const std::filesystem::path& root, std::string_view path,
                                    std::string_view language);

boost::asio::awaitable<HttpResponse> get_file(RequestContext& request);
boost::asio::awaitable<HttpResponse> resolve_files(RequestContext& request);
boost::asio::awaitable<HttpResponse> batch_files(RequestContext& request);

} // namespace quillmark::http
