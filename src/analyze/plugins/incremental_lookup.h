// The index lookups the incremental gate's dependent searches share.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::plugins {

// The files (by path) that star-import a module of the file at ?1.
inline constexpr std::string_view kStarImportersOf =
    "SELECT f.source_file_path FROM entities t JOIN edges e ON e.to_id = t.id AND e.kind = 'imports' AND "
    "json_extract(e.properties, '$.imported_name') = '*' JOIN entities f ON f.id = e.source_file_id WHERE "
    "t.source_file_path = ?1";

// The files `sql` reaches from `from`, at any depth (`deep`) or one step; `from` left out.
base::Result<std::set<std::string>> reached(storage::Connection& conn, std::string_view sql,
                                            const std::set<std::string>& from, bool deep);

// `out` when the lookup was made; without it nothing can be skipped safely: every unchanged file
// goes again (logged).
std::set<std::string> or_every_file(base::Result<void> found, std::set<std::string> out,
                                    const std::set<std::string>& unchanged);

} // namespace quillmark::analyze::plugins
