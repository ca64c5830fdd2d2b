// Field tables of the tracker's records and their conversion from the checked JSON the record
// reader hands back.
#include "federation/brindlet/brindlet_records.h"

#include <array>

#include <fmt/format.h>

#include "federation/brindlet/record_members.h"

namespace quillmark::federation::brindlet {
namespace {

using namespace brindlet;
// Takes the field by value and returns the changed copy, so a table entry can be given its second
// key inside a constexpr initializer. The decoders below look a value up under the field's own
// name and never under the alias.
constexpr Field aliased(Field f, std::string_view alias) {
    f.alias = alias;
    return f;
}

// The order of entries is part of the format, because a record may also arrive as a bare array of
// values: the first value is then the rule_id and the second the message. Moving or inserting an
// entry changes how such an answer is read. The entries marked true are the ones finding_from
// turns into optionals, so keep the two in step.
constexpr std::array kFindingFields{
    Field{"rule_id", Kind::String},
    Field{"message", Kind::String},
    defaulted("severity", Kind::String, true),
    defaulted("status", Kind::String, true),
    defaulted("line_start", Kind::I64, true),
    defaulted("line_end", Kind::I64, true),
    defaulted("fingerprint", Kind::String, true),
    defaulted("file_id", Kind::String, true),
    defaulted("metadata", Kind::Any),
};
constexpr jr::Shape kFinding{"struct TarnwickFinding", kFindingFields};
constexpr std::array kFindingsFields{
    Field{"items", Kind::RecordList, false, &kFinding, {}, {}, true},
    defaulted("has_more", Kind::Bool),
};
constexpr jr::Shape kFindings{"struct TarnwickFindingsResponse", kFindingsFields};

// Neither field has a default, so one file entry without its file_id or path makes the whole
// answer fail instead of yielding a half-filled record.
constexpr std::array kFileFields{Field{"file_id", Kind::String}, Field{"path", Kind::String}};
constexpr jr::Shape kFile{"struct KestFileRecord", kFileFields};
constexpr std::array kFilesFields{
    Field{"items", Kind::RecordList, false, &kFile, {}, {}, true},
    defaulted("has_more", Kind::Bool),
};
constexpr jr::Shape kFiles{"struct KestFilesResponse", kFilesFields};

// Here line carries the true mark and is decoded to an optional, while priority does not and falls
// back to 0. The texts with defaults become empty strings when absent.
constexpr std::array kObservationFields{
    Field{"observation_id", Kind::String},
    Field{"summary", Kind::String},
    defaulted("detail", Kind::String),
    defaulted("file_path", Kind::String),
    defaulted("line", Kind::I64, true),
    defaulted("priority", Kind::I64),
    defaulted("actor", Kind::String),
};
constexpr jr::Shape kObservation{"struct ObservationRecord", kObservationFields};
constexpr std::array kObservationsFields{
    Field{"items", Kind::RecordList, false, &kObservation, {}, {}, true},
    defaulted("limit", Kind::U64, true),
    defaulted("offset", Kind::U64, true),
    defaulted("has_more", Kind::Bool),
};
constexpr jr::Shape kObservations{"struct KestObservationsResponse", kObservationsFields};

// An entity id sent under tembrel_entity_id is accepted too, and decode_entity_associations reads
// it back as quillmark_entity_id.
constexpr std::array kAssociationFields{
    Field{"issue_id", Kind::String},
    aliased(Field{"quillmark_entity_id", Kind::String}, "tembrel_entity_id"),
    Field{"content_hash_at_attach", Kind::String},
    defaulted("attached_at", Kind::String),
    defaulted("attached_by", Kind::String),
};
constexpr jr::Shape kAssociation{"struct EntityAssociation", kAssociationFields};
constexpr std::array kAssociationsFields{Field{"associations", Kind::RecordList, false, &kAssociation, {}, {}, true}};
constexpr jr::Shape kAssociations{"struct EntityAssociationsResponse", kAssociationsFields};

// The id may arrive as issue_id. It is also the one field here with a default, so an answer naming
// neither key still decodes, with an empty id, while a missing title, status or priority is
// refused.
constexpr std::array kIssueFields{
    aliased(defaulted("id", Kind::String), "issue_id"),
    Field{"title", Kind::String},
    Field{"status", Kind::String},
    Field{"priority", Kind::I64},
};
constexpr jr::Shape kIssue{"struct IssueDetail", kIssueFields};

// Takes a mutable record because the metadata is moved out of it, which spares a deep copy of a
// tree of any size. The record's own metadata must not be read afterwards.
TarnwickFinding finding_from(Json& r) {
    TarnwickFinding f;
    f.rule_id = text(r, "rule_id");
    f.message = text(r, "message");
    f.severity = optional_text(r, "severity");
    f.status = optional_text(r, "status");
    f.line_start = optional_i64(r, "line_start");
    f.line_end = optional_i64(r, "line_end");
    f.fingerprint = optional_text(r, "fingerprint");
    f.file_id = optional_text(r, "file_id");
    // Without the member, f.metadata keeps its default JSON null, which is how callers tell that
    // none was sent.
    if (auto m = r.find("metadata"); m != r.end()) f.metadata = std::move(*m);
    return f;
}

} // namespace

base::Result<std::vector<EntityAssociation>> decode_entity_associations(std::string_view body) {
    Json record = QM_TRY(jr::read(body, kAssociations));
    std::vector<EntityAssociation> out;
    // The values fill the struct by position and are all strings, so swapping two of them would
    // still compile. Keep this order equal to the member order of EntityAssociation.
    for (const Json& a : list(record, "associations"))
        out.push_back(EntityAssociation{text(a, "issue_id"), text(a, "quillmark_entity_id"),
                                        text(a, "content_hash_at_attach"), text(a, "attached_at"),
                                        text(a, "attached_by")});
    return out;
}

base::Result<IssueDetail> decode_issue_detail(std::string_view body) {
    Json r = QM_TRY(jr::read(body, kIssue));
    // Direct indexing is sound only because priority is a required field that the reader has
    // already checked. On a mutable record, indexing an absent key would insert a null and the
    // conversion would then throw, so a field given a default must be read through optional_i64
    // instead.
    return IssueDetail{text(r, "id"), text(r, "title"), text(r, "status"), r["priority"].get<std::int64_t>()};
}

base::Result<KestFilesResponse> decode_kest_files(std::string_view body) {
    Json r = QM_TRY(jr::read(body, kFiles));
    KestFilesResponse out;
    for (const Json& f : list(r, "items")) out.items.push_back(KestFileRecord{text(f, "file_id"), text(f, "path")});
    out.has_more = flag(r, "has_more");
    return out;
}

base::Result<TarnwickFindingsResponse> decode_tarnwick_findings(std::string_view body) {
    Json r = QM_TRY(jr::read(body, kFindings));
    TarnwickFindingsResponse out;
    // The items are looked up directly and not through list(), which returns a const reference:
    // finding_from needs mutable elements to move the metadata from.
    if (auto items = r.find("items"); items != r.end())
        for (Json& f : *items) out.items.push_back(finding_from(f));
    out.has_more = flag(r, "has_more");
    return out;
}

base::Result<KestObservationsResponse> decode_kest_observations(std::string_view body) {
    Json r = QM_TRY(jr::read(body, kObservations));
    KestObservationsResponse out;
    for (const Json& o : list(r, "items")) {
        // An absent priority becomes 0 and can't be told from a sent 0, whereas an absent line
        // stays unset in the record.
        auto priority = optional_i64(o, "priority");
        out.items.push_back(ObservationRecord{text(o, "observation_id"), text(o, "summary"), text(o, "detail"),
                                              text(o, "file_path"), optional_i64(o, "line"), priority.value_or(0),
                                              text(o, "actor")});
    }
    out.limit = optional_u64(r, "limit");
    out.offset = optional_u64(r, "offset");
    out.has_more = flag(r, "has_more");
    return out;
}

// Works on a value that is already parsed, so it checks the shape by hand and its errors carry no
// line or column. Two forms are accepted: an object with a string observation_id, whose other
// members are ignored, or an array holding exactly that one string.
base::Result<ObservationCreateResponse> decode_observation_create(const Json& value) {
    // Describes the offending value for the error text. For the number 7 as the id it gives
    // "integer `7`", and the caller reports "invalid type: integer `7`, expected a string".
    // Objects and arrays are named only by their kind, so their contents never reach the message.
    const auto found_text = [](const Json& v) -> std::string {
        if (v.is_string()) return "string " + base::debug_quote(v.get_ref<const std::string&>());
        if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
        if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
        if (v.is_boolean()) return fmt::format("boolean `{}`", v.dump());
        if (v.is_null()) return "null";
        return v.is_object() ? "map" : "sequence";
    };
    if (value.is_object()) {
        auto id = value.find("observation_id");
        if (id == value.end()) return base::Error("missing field `observation_id`");
        if (!id->is_string()) return base::Error(fmt::format("invalid type: {}, expected a string", found_text(*id)));
        return ObservationCreateResponse{id->get<std::string>()};
    }
    if (value.is_array()) {
        // The empty case must be settled first, since indexing element 0 of an empty constant
        // array is undefined.
        if (value.empty())
            return base::Error("invalid length 0, expected struct ObservationCreateResponse with 1 element");
        if (!value[0].is_string())
            return base::Error(fmt::format("invalid type: {}, expected a string", found_text(value[0])));
        // The length is checked after the type, so [5, 6] is reported as a wrong type and only
        // ["a", "b"] as invalid length 2.
        if (value.size() > 1)
            return base::Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        return ObservationCreateResponse{value[0].get<std::string>()};
    }
    return base::Error(fmt::format("invalid type: {}, expected struct ObservationCreateResponse", found_text(value)));
}

} // namespace quillmark::federation::brindlet
