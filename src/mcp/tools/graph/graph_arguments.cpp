// The leading arguments of the caller and neighbourhood tools.
#include "mcp/tools/graph/graph_arguments.h"

#include "mcp/pipeline/arguments.h"

namespace quillmark::mcp::tools::graph {

base::Result<SubjectArguments> read_subject_arguments(const base::Json& arguments) {
    SubjectArguments out;
    out.id = QM_TRY(required_string_arg(arguments, "id"));
    out.tier = QM_TRY(parse_confidence_arg(arguments));
    out.limit = QM_TRY(limit_arg(arguments, "limit", 50, 100));
    return out;
}

} // namespace quillmark::mcp::tools::graph
