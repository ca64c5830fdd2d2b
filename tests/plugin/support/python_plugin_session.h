// The Python plug-in from the source tree run under the plug-in host over a project, the
// records it returned as JSON for golden files, and the rules its records must meet beyond
// the host's own checks (those the analyze run applies when it converts them).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/process/process.h"
#include "plugin/discovery/discovery.h"
#include "plugin/host/host.h"

namespace quillmark::plugin::test_support {

std::filesystem::path python_plugin_dir();
std::filesystem::path python_plugin_executable();

// The plug-in as discovery finds it: the executable with plugin.toml beside it.
discovery::DiscoveredPlugin python_plugin();

// The launcher of the plug-in that answers within a twentieth of its response budget
// (tests/fixtures/python_small_frame), for tests that cut a file too large for one frame
// without making one of forty thousand functions.
std::filesystem::path python_small_frame_executable();
// That launcher with the plug-in's plugin.toml.
discovery::DiscoveredPlugin python_plugin_small_frame();

// An entity id without its language and kind: "python:method:a.B.c" is "a.B.c".
std::string bare_id(const std::string& id);

// The .py and .pyi files under the root in the analyzer's order (sorted by path components).
std::vector<std::filesystem::path> python_sources(const std::filesystem::path& root);

struct FileOutcome {
    std::filesystem::path path;
    host::AnalyzeFileOutput output;
};

struct PythonRun {
    std::vector<FileOutcome> files;
    std::vector<records::HostFinding> findings;
    std::optional<base::ExitStatus> exit_status; // after shutdown and exit
};

// One whole session: spawn, initialize, analyze_file per file, shutdown, reap. A failing step
// is a test failure and ends the run early.
PythonRun run_python_plugin(const std::filesystem::path& root, const std::vector<std::filesystem::path>& files,
                            const discovery::DiscoveredPlugin& plugin = python_plugin());

// The accepted records of one file, paths relative to the root, without the host's briefing
// mark.
base::Json outcome_json(const FileOutcome& file, const std::filesystem::path& root);
base::Json finding_json(const records::HostFinding& finding, const std::filesystem::path& root);

// What in one file's records would make the analyze run refuse a record or fail the plug-in:
// call sites whose caller is missing, not callable or without a content hash, byte ranges
// outside the file, texts over their limits, duplicate ids, contains edges leaving the file.
std::vector<std::string> contract_problems(const FileOutcome& file, const manifest::Manifest& manifest);

} // namespace quillmark::plugin::test_support
