// Decoding one entity or edge element of an analyze_file result: members the record does not
// name are kept, with their values, in its catch-all map.
#include "plugin/records/protocol_records.h"

#include "plugin/records/decode_texts.h"
#include "plugin/records/json_decode.h"

namespace quillmark::plugin::protocol {

using base::Json;
using decode::into;
using decode::Member;

namespace {

constexpr std::string_view kConfidenceTexts[] = {"resolved", "ambiguous", "inferred"};

base::Result<EdgeConfidence> confidence_named(std::string_view name) {
    if (name == "resolved") return EdgeConfidence::Resolved;
    if (name == "ambiguous") return EdgeConfidence::Ambiguous;
    if (name == "inferred") return EdgeConfidence::Inferred;
    return base::Error(decode::unknown_variant(name, kConfidenceTexts));
}

} // namespace

const char* edge_confidence_text(EdgeConfidence confidence) {
    switch (confidence) {
    case EdgeConfidence::Ambiguous: return "ambiguous";
    case EdgeConfidence::Inferred: return "inferred";
    default: return "resolved";
    }
}

base::Result<EdgeConfidence> decode_edge_confidence(Json value) {
    if (value.is_string()) return confidence_named(value.get_ref<const std::string&>());
    if (!value.is_object()) return decode::type_error(value, "string or map");
    // The tier may also come as an object with the tier's name as its one member and null.
    if (value.size() != 1) return base::Error(decode::invalid_value("map", "map with a single key"));
    auto member = value.begin();
    EdgeConfidence tier = QM_TRY(confidence_named(member.key()));
    if (!member.value().is_null()) return decode::type_error(member.value(), "unit");
    return tier;
}

base::Result<RawSource> decode_raw_source(Json value) {
    RawSource out;
    const Member members[] = {
        {"file_path", true, into(out.file_path, decode::decode_string)},
    };
    QM_TRY(decode::decode_record(std::move(value), "RawSource", members, &out.extra));
    return out;
}

base::Result<RawEntity> decode_raw_entity(Json value) {
    RawEntity out;
    const Member members[] = {
        {"id", true, into(out.id, decode::decode_string)},
        {"kind", true, into(out.kind, decode::decode_string)},
        {"qualified_name", true, into(out.qualified_name, decode::decode_string)},
        {"source", true, into(out.source, decode_raw_source)},
        {"parent_id", false, into(out.parent_id, decode::optional_of<std::string>(decode::decode_string))},
        {"signature", false, into(out.signature, decode::optional_of<Json>(decode::decode_any))},
        {"tags", false, into(out.tags, decode::decode_string_list)},
    };
    QM_TRY(decode::decode_record(std::move(value), "RawEntity", members, &out.extra));
    return out;
}

base::Result<RawEdge> decode_raw_edge(Json value) {
    RawEdge out;
    const Member members[] = {
        {"kind", true, into(out.kind, decode::decode_string)},
        {"from_id", true, into(out.from_id, decode::decode_string)},
        {"to_id", true, into(out.to_id, decode::decode_string)},
        {"source_byte_start", false, into(out.source_byte_start, decode::optional_of<std::int64_t>(decode::decode_i64))},
        {"source_byte_end", false, into(out.source_byte_end, decode::optional_of<std::int64_t>(decode::decode_i64))},
        {"confidence", false, into(out.confidence, decode_edge_confidence)},
        {"properties", false, into(out.properties, decode::optional_of<Json>(decode::decode_any))},
    };
    QM_TRY(decode::decode_record(std::move(value), "RawEdge", members, &out.extra));
    return out;
}

} // namespace quillmark::plugin::protocol
