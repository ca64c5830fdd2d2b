// Portable sheet files: one pretty-printed JSON file per sheet, written by export and read back
// by import, carrying the id, the name and the properties.
#pragma once

#include <string>
#include <string_view>

#include "base/json/json.h"
#include "storage/guidance/guidance_sheet.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::guidance {

struct PortableSheet {
    std::string id;
    std::string name;
    base::Json properties;

    bool operator==(const PortableSheet&) const = default;
};

PortableSheet to_portable_sheet(const GuidanceSheet& sheet);

// Members id, name, properties in that order, keys inside properties in byte order, two
// spaces of indentation, one line feed at the end: the same sheet always gives the same bytes.
Result<std::string> serialize_portable_sheet(const PortableSheet& sheet);

// `label` names the source in messages (import passes the file's path). Id and name must not be
// blank, and the id must pass the id rule; they are returned untrimmed.
Result<PortableSheet> parse_portable_sheet(std::string_view label, std::string_view text);

// The id with ":" as "__", ASCII letters, digits, ".", "-", "_" kept, any other byte as "_",
// then ".json".
std::string portable_sheet_file_name(std::string_view id);

// Stores the sheet through the upsert: an existing sheet of that id takes the file's name,
// short name (recomputed) and properties and keeps its created_at.
Result<void> import_portable_sheet(Connection& conn, const PortableSheet& sheet);

} // namespace quillmark::storage::guidance
