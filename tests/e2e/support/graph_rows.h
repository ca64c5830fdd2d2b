// The lasting rows of an index's graph, one text per table, for comparing an incremental index
// with the one a clean full run of the same tree builds (run ids, times and commit stamps left
// out).
#pragma once

#include <string>
#include <vector>

#include "analyze/support/analyze_run_support.h"

namespace quillmark::testing {

struct GraphTable {
    const char* name;  // what a difference is reported under
    const char* table;
    const char* columns; // ", "-separated
    const char* where = nullptr;
};

// Every table the graph lives in.
extern const std::vector<GraphTable> kGraphTables;

// The rows of `tables`, each table's rows sorted, one per line.
std::vector<std::string> graph_rows(const analyze::testing::AnalyzeProject& project,
                                    const std::vector<GraphTable>& tables = kGraphTables);

// The same rows after a clean full run over the tree as it stands, in a store of its own; the
// project's store is put back after.
std::vector<std::string> clean_graph_rows(const analyze::testing::AnalyzeProject& project,
                                          const std::vector<GraphTable>& tables = kGraphTables);

} // namespace quillmark::testing
