// The request records of the read API, for the targets that read bodies as each of them.
#pragma once

#include <array>

#include "http/exchange/request_records.h"

namespace quillmark::fuzz {

inline const std::array<const http::RecordSpec*, 12> kHttpRecordSpecs = {
    &http::records::kResolveFilesRequest,   &http::records::kBatchFileRequest,
    &http::records::kResolveFileQuery,      &http::records::kBatchFileQuery,
    &http::records::kLinkageBatchRequest,   &http::records::kResolveLocatorRequest,
    &http::records::kResolveLocatorBatchRequest, &http::records::kResolveRequest,
    &http::records::kBatchGetRequest,       &http::records::kBatchGetBySeiRequest,
    &http::records::kWriteTaintFactsRequest, &http::records::kTaintFactInput,
};

} // namespace quillmark::fuzz
