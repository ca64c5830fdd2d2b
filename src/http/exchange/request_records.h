// The tables of the API's request bodies, read by the one strict record reader.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/exchange/record_reader.h"

namespace quillmark::http {

class RequestContext;

extern const RecordSpec kResolveFilesRequest;
extern const RecordSpec kBatchFileRequest;
extern const RecordSpec kResolveFileQuery;
extern const RecordSpec kBatchFileQuery;
extern const RecordSpec kLinkageBatchRequest;
extern const RecordSpec kResolveLocatorRequest;
extern const RecordSpec kResolveLocatorBatchRequest;
extern const RecordSpec kResolveRequest;
extern const RecordSpec kBatchGetRequest;
extern const RecordSpec kBatchGetBySeiRequest;
extern const RecordSpec kWriteTaintFactsRequest;
extern const RecordSpec kTaintFactInput;

// The request's body read as `spec`: the content type is checked before the body is read.
boost::asio::awaitable<std::variant<RecordValue, BodyRejection>> read_request_record(RequestContext& request,
                                                                                     const RecordSpec& spec);

} // namespace quillmark::http
