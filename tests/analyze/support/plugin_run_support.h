// Helpers for the plug-in run tests: the fixture plug-in installed in a temporary prefix, a
// project of fixture source files, a run whose batches are collected, and the shared migrated
// index with a running writer that stores batches the way the run driver does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "analyze/plugins/plugin_run.h"
#include "plugin/support/host_support.h" // readable host findings in test failures
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::testing {

// A fixture plug-in copied under `prefix` with its manifest (each `from` replaced by `to`) and
// the mode file given.
plugin::discovery::DiscoveredPlugin install_fixture(
    const std::filesystem::path& prefix, const std::string& mode = "",
    const std::vector<std::pair<std::string, std::string>>& manifest_replacements = {});

// The canonical project root with the files given (relative path, content).
struct Project {
    quillmark::testing::TempDir dir;
    std::filesystem::path root;

    Project();
    std::filesystem::path put(const std::string& relative, const std::string& content);
};

struct RunCapture {
    plugins::PluginRunOutcome outcome;
    std::vector<plugins::FileBatch> files;
    std::optional<plugins::FinishedBatch> finished;
};

// An input for the fixture over `files` with the manifest's roles and short deadlines.
plugins::RunPluginInput fixture_input(const plugin::discovery::DiscoveredPlugin& plugin, const std::filesystem::path& root,
                             std::vector<std::filesystem::path> files);
// Runs the plug-in on its task, receives every batch, joins the task.
RunCapture run_collecting(plugins::RunPluginInput input);

// The rule ids of the findings, in order.
std::vector<std::string> rule_ids(const std::vector<plugin::records::HostFinding>& findings);
const plugin::records::HostFinding* find_rule(const std::vector<plugin::records::HostFinding>& findings,
                                           const std::string& rule_id);

// Processes still running the program at `executable` (the fixture copy and its forks).
std::vector<int> processes_running(const std::filesystem::path& executable);

// The shared migrated index with a running writer, storing batches the way the run does.
class IndexWithWriter : public quillmark::testing::IndexWriter {
public:
    // InsertEntity for every entity, ReplaceAnchoredEdgesForSourceFile, the call-site groups,
    // then the edges whose ends are stored.
    void persist(const plugins::FileBatch& batch);
};

} // namespace quillmark::analyze::testing
