// The request records of the read API, for the targets that read bodies as each of them.
#pragma once

#include <array>

#include "http/exchange/request_records.h"

namespace quillmark::fuzz {

inline const std::array<const http::RecordSpec*, 12> kHttpRecordSpecs = {
    &http::kResolveFilesRequest,   &http::kBatchFileRequest,
    &http::kResolveFileQuery,      &http::kBatchFileQuery,
    &http::kLinkageBatchRequest,   &http::kResolveLocatorRequest,
    &http::kResolveLocatorBatchRequest, &http::kResolveRequest,
    &http::kBatchGetRequest,       &http::kBatchGetBySeiRequest,
    &http::kWriteTaintFactsRequest, &http::kTaintFactInput,
};

} // namespace quillmark::fuzz
