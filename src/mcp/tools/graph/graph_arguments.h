// The arguments the resolving graph tools begin with, read in this order: `id`, `confidence`,
// then `limit` (absent 50, 0 taken as 1, at most 100).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/records.h"

namespace quillmark::mcp::tools::graph {

struct SubjectArguments {
    std::string_view id; // as sent, viewed in the arguments object
    storage::EdgeConfidence tier = storage::EdgeConfidence::Resolved;
    std::uint64_t limit = 50;
};

// The first refusal's text, as the readers word it.
base::Result<SubjectArguments> read_subject_arguments(const base::Json& arguments);

} // namespace quillmark::mcp::tools::graph
