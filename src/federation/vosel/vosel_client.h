// A small client of the `vosel` git API: the health probe and the renames call, each one GET
// with a total time-out of three seconds.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "federation/percent_encode.h"
#include "federation/renames/rename_hints.h"

namespace quillmark::federation::vosel {

inline constexpr std::chrono::milliseconds kRequestTimeout{3000};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// One GET of an http or https URL, no extra headers, redirects not followed.
base::Result<HttpAnswer> http_get(const std::string& url, std::chrono::milliseconds timeout = kRequestTimeout);

// "{base}/health" answers 200 to 299 within the time-out.
bool is_healthy(std::string_view base_url, std::chrono::milliseconds timeout = kRequestTimeout);

// The URL of the renames call for `revision`: "{base}/git/renames?rev_range={revision}..HEAD".
// A commit id passes unchanged; bytes that could end or extend the query are percent-encoded.
std::string renames_url(std::string_view base_url, std::string_view revision);

// The file renames an answer body describes: the rows of a JSON array that hold non-empty
// string members "old_path" and "new_path". An object, or rows without those members, is
// logged as a change of the API's shape; anything else gives none silently.
std::vector<FileRename> renames_from_body(std::string_view body);

// GET the renames since `revision`; any failure gives none.
std::vector<FileRename> fetch_file_renames(std::string_view base_url, std::string_view revision);

} // namespace quillmark::federation::vosel
