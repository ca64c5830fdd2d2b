// The plug-in run test helpers.
#include "analyze/support/plugin_run_support.h"

namespace quillmark::analyze::testing {

namespace fs = std::filesystem;

// Installs the fixture plug-in, runs it over a small project and gathers what it sends, for tests
// to inspect or store. The discovered plug-in from install_fixture goes into fixture_input, whose
// result run_collecting consumes; the file batches it captures can then go to
// IndexWithWriter::persist. The remaining helpers search findings and look for processes left
// behind after a run.
plugin::discovery::DiscoveredPlugin install_fixture(const fs::path& prefix, const std::string& mode,
                                                    const std::vector<std::pair<std::string, std::string>>& manifest_replacements) {
    namespace host_support = plugin::host::test_support;
    auto installed = host_support::install_fixture(prefix, host_support::fixture_manifest_text(manifest_replacements), mode);
    plugin::discovery::DiscoveredPlugin out;
    out.executable_path = std::move(installed.executable);
    out.manifest_path = std::move(installed.manifest_path);
    out.manifest = std::move(installed.manifest);
    return out;
}

// dir is declared before root, so the directory exists when canonical resolves it.
Project::Project() : root(fs::canonical(dir.path())) {}

fs::path Project::put(const std::string& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    quillmark::testing::write_file(root / relative, content);
    return root / relative;
}

plugins::RunPluginInput fixture_input(const plugin::discovery::DiscoveredPlugin& plugin, const fs::path& root,
                             std::vector<fs::path> files) {
    plugins::RunPluginInput input;
    input.plugin = plugin;
    // The id is taken from the manifest, so an id changed through the manifest replacements
    // carries over to the run.
    input.plugin_id = plugin.manifest.plugin.plugin_id;
    input.project_root = root;
    input.files = std::move(files);
    input.timeouts = plugins::PluginTimeouts{5000, 5000, 5000};
    input.role_kinds = plugins::manifest_role_kinds(plugin.manifest);
    return input;
}

RunCapture run_collecting(plugins::RunPluginInput input) {
    auto [sender, receiver] = plugins::batch_channel();
    // Copied now because input is moved into the task below, while the join still needs the id.
    std::string plugin_id = input.plugin_id;
    plugins::PluginTask task = plugins::PluginTask::start(std::move(input), std::move(sender));
    RunCapture capture;
    // An empty result from recv ends the loop. Joining comes after that, so the batches have been
    // taken before the outcome is read.
    while (auto batch = receiver.recv()) {
        if (auto* file = std::get_if<plugins::FileBatch>(&*batch)) {
            capture.files.push_back(std::move(*file));
            continue;
        }
        // A batch that isn't a FileBatch must be a FinishedBatch, or std::get throws. If none
        // arrives, finished stays empty.
        capture.finished = std::move(std::get<plugins::FinishedBatch>(*batch));
    }
    capture.outcome = plugins::join_plugin_task(task.join(), plugin_id);
    return capture;
}

std::vector<std::string> rule_ids(const std::vector<plugin::records::HostFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& finding : findings) out.push_back(finding.rule_id);
    return out;
}

const plugin::records::HostFinding* find_rule(const std::vector<plugin::records::HostFinding>& findings,
                                           const std::string& rule_id) {
    for (const auto& finding : findings)
        if (finding.rule_id == rule_id) return &finding;
    return nullptr;
}

std::vector<int> processes_running(const fs::path& executable) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().native();
        // Process directories have purely numeric names: "1234" is kept, "self" is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
        // A process may exit during the scan or have an unreadable link, so a failed read skips
        // that entry. The link holds a resolved path, so executable must be canonical to match.
        if (!link_ec && exe == executable) out.push_back(std::stoi(name));
    }
    return out;
}

void IndexWithWriter::persist(const plugins::FileBatch& batch) {
    for (const auto& entity : batch.entities) ok(entity.record);
    // Entities go first so that the edges can refer to them. Old anchored edges of the file are
    // replaced before the new ones are inserted; the other way round, the new ones could be
    // removed too.
    ok(storage::writer::cmd::ReplaceAnchoredEdgesForSourceFile{batch.source_file_id});
    for (const auto& group : batch.call_site_groups) ok(group);
    for (const auto& edge : batch.edges) ok(storage::writer::cmd::InsertEdge{edge.edge});
}

} // namespace quillmark::analyze::testing
