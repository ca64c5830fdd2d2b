// The guidance records read through the shared record reader, their values handed back in
// field order.
#include "storage/guidance/guidance_record_reader.h"

#include <string>

#include "base/json_record/json_record.h"

namespace quillmark::storage::guidance {
namespace {

namespace jr = base::json_record;

jr::Field shared_field(const RecordField& field) {
    switch (field.type) {
    case FieldType::String: return {field.name, jr::Kind::String};
    case FieldType::OptionalString: return {field.name, jr::Kind::String, true};
    case FieldType::Bool: return {field.name, jr::Kind::Bool};
    case FieldType::Array: return {field.name, jr::Kind::Array};
    case FieldType::Any: return {field.name, jr::Kind::Any};
    }
    return {field.name, jr::Kind::Any};
}

} // namespace

base::Result<std::vector<std::optional<base::Json>>> read_record(std::string_view text, std::string_view record_name,
                                                                 std::span<const RecordField> fields) {
    std::vector<jr::Field> shared;
    shared.reserve(fields.size());
    for (const auto& field : fields) shared.push_back(shared_field(field));
    const jr::Shape shape{record_name, shared};
    base::Json record = QM_TRY(jr::read(text, shape));
    std::vector<std::optional<base::Json>> values(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto found = record.find(std::string(fields[i].name));
        // A null member, allowed where any value is, reads as no value.
        if (found != record.end() && !found->is_null()) values[i] = std::move(*found);
    }
    return values;
}

} // namespace quillmark::storage::guidance
