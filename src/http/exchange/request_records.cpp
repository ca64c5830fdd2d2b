// Field, form and presence of every request body, in declaration order (the order of the
// positional array form).
#include "http/exchange/request_records.h"

#include <array>

#include "http/exchange/request.h"

namespace quillmark::http {
namespace {

using F = FieldForm;
using P = FieldPresence;

// Describes the JSON request bodies as tables of fields and reads a request against one of them. A
// RecordSpec joins a record's texts to its field table, and a RecordList field points to the
// RecordSpec of its elements, so nested bodies are described by the same means.
// read_request_record takes the spec its caller picks, looks at the content type, then reads the
// body and leaves the verdict to read_body_record. The file and identity routes take values out by
// position, so the order within a table matters to them.
constexpr std::array<FieldSpec, 2> kFileQueryFields = {{
    {"path", F::Text, P::Defaulted},
    {"language", F::Text, P::Defaulted},
}};
// Only the address of kResolveFileQuery is needed here, so the extern declaration in the header is
// enough and the object may be defined further down.
const std::array<FieldSpec, 1> kResolveFilesFields = {{{"paths", F::RecordList, P::Required, &kResolveFileQuery}}};
const std::array<FieldSpec, 1> kBatchFileFields = {{{"queries", F::RecordList, P::Required, &kBatchFileQuery}}};
constexpr std::array<FieldSpec, 3> kLinkageBatchFields = {{
    {"entity_ids", F::TextList, P::Required},
    {"confidence", F::Text, P::Optional},
    {"limit", F::U32, P::Optional},
}};
// resolve_locator takes this value as fields[0].text and the batch route takes the one below as
// fields[0].texts; the form decides which member is read.
constexpr std::array<FieldSpec, 1> kLocatorFields = {{{"locator", F::Text, P::Required}}};
constexpr std::array<FieldSpec, 1> kLocatorBatchFields = {{{"locators", F::TextList, P::Required}}};
constexpr std::array<FieldSpec, 3> kResolveFields = {{
    {"project", F::Text, P::Defaulted},
    {"qualnames", F::TextList, P::Required},
    {"plugin", F::Text, P::Optional},
}};
constexpr std::array<FieldSpec, 2> kBatchGetFields = {{
    {"project", F::Text, P::Defaulted},
    {"qualnames", F::TextList, P::Required},
}};
constexpr std::array<FieldSpec, 2> kBySeiFields = {{
    {"project", F::Text, P::Defaulted},
    {"seis", F::TextList, P::Required},
}};
const std::array<FieldSpec, 3> kWriteFields = {{
    {"project", F::Text, P::Defaulted},
    {"scan_id", F::Text, P::Optional},
    {"facts", F::RecordList, P::Required, &kTaintFactInput},
}};
constexpr std::array<FieldSpec, 5> kFactFields = {{
    {"qualname", F::Text, P::Required},
    {"tarnwick_json", F::RawJson, P::Required},
    {"scan_id", F::Text, P::Optional},
    {"content_hash_at_compute", F::Text, P::Optional},
    {"sei", F::Text, P::Optional},
}};

} // namespace

// Where the second text gives an element count, it is written by hand and equals the size of the
// table beside it, for example 3 for kLinkageBatchFields. A field added to a table needs its count
// changed too.
const RecordSpec kResolveFilesRequest{"struct ResolveFilesRequest", "struct ResolveFilesRequest with 1 element", kResolveFilesFields};
const RecordSpec kBatchFileRequest{"struct BatchFileRequest", "struct BatchFileRequest with 1 element", kBatchFileFields};
// Both query records share one table, which lets file_queries read the elements of either batch
// with the same two positions.
const RecordSpec kResolveFileQuery{"struct ResolveFileQuery", "", kFileQueryFields};
const RecordSpec kBatchFileQuery{"struct BatchFileQuery", "", kFileQueryFields};
const RecordSpec kLinkageBatchRequest{"struct LinkageBatchRequest", "struct LinkageBatchRequest with 3 elements", kLinkageBatchFields};
const RecordSpec kResolveLocatorRequest{"struct ResolveLocatorRequest", "struct ResolveLocatorRequest with 1 element", kLocatorFields};
const RecordSpec kResolveLocatorBatchRequest{"struct ResolveLocatorBatchRequest",
                                             "struct ResolveLocatorBatchRequest with 1 element", kLocatorBatchFields};
const RecordSpec kResolveRequest{"struct ResolveRequest", "struct ResolveRequest with 3 elements", kResolveFields};
const RecordSpec kBatchGetRequest{"struct BatchGetRequest", "struct BatchGetRequest with 2 elements", kBatchGetFields};
const RecordSpec kBatchGetBySeiRequest{"struct BatchGetBySeiRequest", "struct BatchGetBySeiRequest with 2 elements", kBySeiFields};
const RecordSpec kWriteTaintFactsRequest{"struct WriteTaintFactsRequest", "struct WriteTaintFactsRequest with 3 elements",
                                         kWriteFields};
const RecordSpec kTaintFactInput{"struct TaintFactInput", "struct TaintFactInput with 5 elements", kFactFields};

boost::asio::awaitable<std::variant<RecordValue, BodyRejection>> read_request_record(RequestContext& request,
                                                                                     const RecordSpec& spec) {
    const auto content_type = request.header("Content-Type");
    // The record reader is called even though the body stays unread, so a wrong content type is
    // judged in the same place as a malformed body.
    if (!is_json_content_type(content_type))
        co_return read_body_record(content_type, std::nullopt, "", spec);
    BodyRead body = co_await request.read_body();
    // A failed read is handed on rather than answered here; callers have just one variant to test.
    co_return read_body_record(content_type, body.body, body.failure, spec);
}

} // namespace quillmark::http
