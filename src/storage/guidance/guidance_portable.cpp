// Writing and reading portable sheet files.
#include "storage/guidance/guidance_portable.h"

#include <array>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "storage/guidance/guidance_record_reader.h"
#include "storage/guidance/guidance_store.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/errors.h"

namespace quillmark::storage::guidance {
namespace {

using query::invalid_query;

// The positions here are the indexes that parse_portable_sheet uses: 0 for the id, 1 for the name,
// 2 for the properties. Moving or inserting an entry means changing those indexes too.
constexpr std::array<RecordField, 3> kPortableFields = {{
    {"id", FieldType::String},
    {"name", FieldType::String},
    {"properties", FieldType::Any},
}};

} // namespace

PortableSheet to_portable_sheet(const GuidanceSheet& sheet) { return {sheet.id, sheet.name, sheet.properties}; }

Result<std::string> serialize_portable_sheet(const PortableSheet& sheet) {
    // An ordered object writes its members as they were inserted, so the order of these
    // assignments is the order in the file.
    base::OrderedJson record = base::OrderedJson::object();
    record["id"] = sheet.id;
    record["name"] = sheet.name;
    // The sorted value converts with its order kept at every level.
    record["properties"] = base::OrderedJson(sheet.properties);
    return base::dump_pretty(record) + "\n";
}

Result<PortableSheet> parse_portable_sheet(std::string_view label, std::string_view text) {
    auto values = read_record(text, "struct PortableSheet", kPortableFields);
    if (!values.ok()) return invalid_query(fmt::format("parse guidance sheet {}: {}", label, values.error().message()));
    PortableSheet sheet;
    sheet.id = (*values)[0]->get<std::string>();
    sheet.name = (*values)[1]->get<std::string>();
    sheet.properties = std::move(*(*values)[2]);
    // Blank values are tested before the id rule, so an empty id is reported as missing and not as
    // lacking its prefix.
    if (base::is_blank(sheet.id)) return invalid_query(fmt::format("guidance sheet {}: missing or empty `id`", label));
    if (base::is_blank(sheet.name)) return invalid_query(fmt::format("guidance sheet {}: missing or empty `name`", label));
    // The upsert applies the same rule again; testing it here refuses a bad file before any write,
    // with its label in the message.
    if (auto valid = validate_guidance_id(sheet.id); !valid.ok())
        return invalid_query(fmt::format("guidance sheet {}: {}", label, valid.error().message()));
    return sheet;
}

std::string portable_sheet_file_name(std::string_view id) {
    std::string name;
    name.reserve(id.size() + 8);
    for (char c : id) {
        // "core:guidance:api.v2" becomes "core__guidance__api.v2.json". A valid id has ":" only in
        // its fixed prefix, so two different valid ids never give the same name.
        if (c == ':') name += "__";
        else name += is_guidance_name_byte(c) ? c : '_';
    }
    return fmt::format("{}.json", name);
}

Result<void> import_portable_sheet(Connection& conn, const PortableSheet& sheet) {
    return upsert_guidance_sheet(conn, {sheet.id, sheet.name, short_name_after_last_dot(sheet.name), sheet.properties});
}

} // namespace quillmark::storage::guidance
