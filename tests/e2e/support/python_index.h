// A Python fixture project (python_project unless named) with the Python plug-in laid out as an
// install lays it out, ready for `analyze`; it also holds link.py, a symbolic link to a file
// outside the project.
#pragma once

#include "analyze/support/analyze_run_support.h"
#include "support/temp_dir.h"

namespace quillmark::testing {

// The Python plug-in of the source tree laid out in the project's prefix as an install does.
void install_python_plugin(const analyze::testing::AnalyzeProject& project);

struct PythonIndex {
    analyze::testing::AnalyzeProject project;
    TempDir elsewhere;

    explicit PythonIndex(const char* fixture = "python_project");
};

} // namespace quillmark::testing
