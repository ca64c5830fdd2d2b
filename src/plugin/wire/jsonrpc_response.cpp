// Decoding a plug-in's response: version, id, then exactly one of result or error, with the
// error's texts bounded so a plug-in cannot flood logs and findings.
#include "plugin/wire/jsonrpc.h"

#include <fmt/format.h>

#include "plugin/records/decode_texts.h"
#include "plugin/records/json_decode.h"
#include "plugin/records/protocol_records.h"
#include "plugin/wire/truncate_text.h"

namespace quillmark::plugin::wire {
namespace {

using base::Json;

// Decodes a response body in a fixed order, envelope first and payload last, and the first failed
// check decides the error text. parse_response moves values out of the parsed tree instead of
// copying them, and passes error data through bound_data to limit its size.
std::optional<Json> bound_data(std::optional<Json> data) {
    if (!data || data->is_null()) return std::nullopt;
    if (data->is_string()) return Json(truncate_text(data->get_ref<const std::string&>()));
    std::size_t size = base::dump_compact(*data).size();
    // Data of exactly the cap is kept. An object of 5000 compact bytes is replaced by the string
    // "<truncated: 5000 bytes exceeded 4096 byte cap>", so its JSON type changes too.
    if (size <= kMaxErrorTextBytes) return data;
    return Json(fmt::format("<truncated: {} bytes exceeded {} byte cap>", size, kMaxErrorTextBytes));
}

} // namespace

base::Result<Response> parse_response(std::string_view body) {
    Json root = QM_TRY(base::parse_json(body, base::kDefaultMaxJsonDepth));
    if (!root.is_object()) return records::type_error(root, records::struct_expected("Response"));
    auto& members = root.get_ref<records::JsonMap&>();

    auto version = members.find("jsonrpc");
    if (version == members.end()) return base::Error(records::missing_field("jsonrpc"));
    std::string received = QM_TRY(records::decode_string(std::move(version->second)));
    if (received != kJsonRpcVersion)
        return base::Error(fmt::format("unsupported JSON-RPC version {}; expected \"2.0\"", received));

    auto id = members.find("id");
    if (id == members.end()) return base::Error(records::missing_field("id"));
    Response out;
    // The id is only decoded, not matched against a request; that comparison is left to the
    // caller.
    out.id = QM_TRY(records::decode_i64(std::move(id->second)));

    auto result = members.find("result");
    auto error = members.find("error");
    // Presence counts, not value: "result":null is a valid success, while a result next to
    // "error":null is refused as having both.
    bool has_result = result != members.end();
    bool has_error = error != members.end();
    if (!has_result && !has_error)
        return base::Error("response envelope must have exactly one of `result` or `error`, but neither was present");
    if (has_result && has_error)
        return base::Error("response envelope must have exactly one of `result` or `error`, but both were present");
    if (has_result) {
        out.outcome = std::move(result->second);
        return out;
    }
    // Only the error branch is bounded; a result is handed on whole.
    records::Raw raw = QM_TRY(records::decode_raw_error(std::move(error->second)));
    out.outcome = RpcError{raw.code, truncate_text(raw.message), bound_data(std::move(raw.data))};
    return out;
}

} // namespace quillmark::plugin::wire
