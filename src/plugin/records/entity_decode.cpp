// Decoding one entity or edge element of an analyze_file result: members the record does not
// name are kept, with their values, in its catch-all map.
#include "plugin/records/protocol_records.h"

#include "plugin/records/decode_texts.h"
#include "plugin/records/json_decode.h"

namespace quillmark::plugin::records {

using base::Json;

namespace {

// Turns JSON elements into source, entity and edge records. Each record decoder binds a table of
// member names to the fields of a local result and hands it to decode_record, which fills the
// fields and puts unnamed members in extra. An entity's source goes through decode_raw_source the
// same way, so it keeps an extra map of its own. The first failure is returned and the partly
// filled record is dropped.
constexpr std::string_view kConfidenceTexts[] = {"resolved", "ambiguous", "inferred"};

// The match is exact and case-sensitive, so "Resolved" is refused with a text listing
// kConfidenceTexts. A new tier needs a branch here, an entry in that array and a case in
// edge_confidence_text.
base::Result<EdgeConfidence> confidence_named(std::string_view name) {
    if (name == "resolved") return EdgeConfidence::Resolved;
    if (name == "ambiguous") return EdgeConfidence::Ambiguous;
    if (name == "inferred") return EdgeConfidence::Inferred;
    return base::Error(records::unknown_variant(name, kConfidenceTexts));
}

} // namespace

const char* edge_confidence_text(EdgeConfidence confidence) {
    switch (confidence) {
    case EdgeConfidence::Ambiguous: return "ambiguous";
    case EdgeConfidence::Inferred: return "inferred";
    // Resolved lands here, together with any value outside the enumerators, so the function never
    // returns null.
    default: return "resolved";
    }
}

base::Result<EdgeConfidence> decode_edge_confidence(Json value) {
    if (value.is_string()) return confidence_named(value.get_ref<const std::string&>());
    if (!value.is_object()) return records::type_error(value, "string or map");
    // The tier may also come as an object with the tier's name as its one member and null.
    if (value.size() != 1) return base::Error(records::invalid_value("map", "map with a single key"));
    // Exactly one member is present here, so begin() can be dereferenced. The name is judged
    // before the value: {"x": 1} is refused for the unknown tier, not for the 1.
    auto member = value.begin();
    EdgeConfidence tier = QM_TRY(confidence_named(member.key()));
    if (!member.value().is_null()) return records::type_error(member.value(), "unit");
    return tier;
}

base::Result<RawSource> decode_raw_source(Json value) {
    RawSource out;
    const Member members[] = {
        {"file_path", true, into(out.file_path, records::decode_string)},
    };
    QM_TRY(records::decode_record(std::move(value), "RawSource", members, &out.extra));
    return out;
}

base::Result<RawEntity> decode_raw_entity(Json value) {
    RawEntity out;
    const Member members[] = {
        {"id", true, into(out.id, records::decode_string)},
        {"kind", true, into(out.kind, records::decode_string)},
        {"qualified_name", true, into(out.qualified_name, records::decode_string)},
        {"source", true, into(out.source, decode_raw_source)},
        {"parent_id", false, into(out.parent_id, records::optional_of<std::string>(records::decode_string))},
        {"signature", false, into(out.signature, records::optional_of<Json>(records::decode_any))},
        {"tags", false, into(out.tags, records::decode_string_list)},
    };
    QM_TRY(records::decode_record(std::move(value), "RawEntity", members, &out.extra));
    return out;
}

base::Result<RawEdge> decode_raw_edge(Json value) {
    RawEdge out;
    // The flag marks required members: an edge without kind, from_id or to_id is refused, while an
    // absent confidence leaves the field at its initial value because its decoder is not run.
    const Member members[] = {
        {"kind", true, into(out.kind, records::decode_string)},
        {"from_id", true, into(out.from_id, records::decode_string)},
        {"to_id", true, into(out.to_id, records::decode_string)},
        {"source_byte_start", false, into(out.source_byte_start, records::optional_of<std::int64_t>(records::decode_i64))},
        {"source_byte_end", false, into(out.source_byte_end, records::optional_of<std::int64_t>(records::decode_i64))},
        {"confidence", false, into(out.confidence, decode_edge_confidence)},
        {"properties", false, into(out.properties, records::optional_of<Json>(records::decode_any))},
    };
    QM_TRY(records::decode_record(std::move(value), "RawEdge", members, &out.extra));
    return out;
}

} // namespace quillmark::plugin::records
