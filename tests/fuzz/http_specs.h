// The request records of the read API, for the targets that read bodies as each of them.
#pragma once

#include <array>

#include "http/exchange/request_records.h"

namespace quillmark::fuzz {

inline const std::array<const http::RecordSpec*, 12> kHttpRecordSpecs = {
    &http::exchange::kResolveFilesRequest,   &http::exchange::kBatchFileRequest,
    &http::exchange::kResolveFileQuery,      &http::exchange::kBatchFileQuery,
    &http::exchange::kLinkageBatchRequest,   &http::exchange::kResolveLocatorRequest,
    &http::exchange::kResolveLocatorBatchRequest, &http::exchange::kResolveRequest,
    &http::exchange::kBatchGetRequest,       &http::exchange::kBatchGetBySeiRequest,
    &http::exchange::kWriteTaintFactsRequest, &http::exchange::kTaintFactInput,
};

} // namespace quillmark::fuzz
