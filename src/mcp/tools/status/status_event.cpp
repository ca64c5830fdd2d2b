#include "mcp/tools/status/status_event.h"

#include "base/json/json.h"
#include "base/log/log.h"

namespace quillmark::mcp::tools::status {

void emit_status_event(std::string_view db_path) {
    // Quoted, so a path holding spaces, quotes or line breaks stays one unambiguous field.
    base::log::warn(kStatusEventTarget,
                    "project_status: served index has a completed run but zero entities (possible empty or swapped DB)",
                    {{"db_path", base::debug_quote(db_path)}});
}

} // namespace quillmark::mcp::tools::status
