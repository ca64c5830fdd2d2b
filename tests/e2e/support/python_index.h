// The Python fixture package with the Python plug-in laid out as an install lays it out, ready
// for `analyze`; it also holds link.py, a symbolic link to a file outside the project.
#pragma once

#include "analyze/support/analyze_run_support.h"
#include "support/temp_dir.h"

namespace quillmark::testing {

// The Python plug-in in the project's prefix, as an install lays it out.
void install_python_plugin(const analyze::testing::AnalyzeProject& project);

struct PythonIndex {
    analyze::testing::AnalyzeProject project;
    TempDir elsewhere;

    PythonIndex();
};

} // namespace quillmark::testing
