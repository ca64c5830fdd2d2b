// The plug-in run test helpers.
#include "analyze/support/plugin_run_support.h"

#include <signal.h>
#include <unistd.h>

#include "plugin/manifest_parse.h"
#include "support/must.h"

namespace quillmark::plugin::host {

void PrintTo(const HostFinding& finding, std::ostream* out) {
    *out << finding.rule_id << ": " << finding.message << " {";
    for (const auto& [key, value] : finding.properties) *out << " " << key << "=" << value.substr(0, 80);
    *out << " }";
}

} // namespace quillmark::plugin::host

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;

// A write to a plug-in that has gone must fail with EPIPE, as it does in the program.
const bool kSigpipeIgnored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

} // namespace

plugin::discovery::DiscoveredPlugin install_fixture(const fs::path& prefix, const std::string& mode,
                                                    const std::vector<std::pair<std::string, std::string>>& manifest_replacements) {
    fs::create_directories(prefix / "bin");
    plugin::discovery::DiscoveredPlugin out;
    out.executable_path = prefix / "bin" / "quillmark-plugin-fixture";
    fs::copy_file(QUILLMARK_PLUGIN_FIXTURE, out.executable_path, fs::copy_options::overwrite_existing);
    fs::path share = prefix / "share" / "quillmark" / "plugins" / "fixture";
    fs::create_directories(share);
    out.manifest_path = share / "plugin.toml";
    std::string manifest = quillmark::testing::read_file(fs::path(QUILLMARK_FIXTURES_DIR) / "plugin/fixture_plugin/plugin.toml");
    for (const auto& [from, to] : manifest_replacements) {
        auto at = manifest.find(from);
        if (at == std::string::npos) throw std::runtime_error("fixture manifest has no " + from);
        manifest.replace(at, from.size(), to);
    }
    quillmark::testing::write_file(out.manifest_path, manifest);
    quillmark::testing::write_file(share / "fixture-mode", mode);
    out.manifest = quillmark::testing::must(plugin::manifest::parse_manifest(manifest), "fixture manifest");
    return out;
}

Project::Project() : root(fs::canonical(dir.path())) {}

fs::path Project::put(const std::string& relative, const std::string& content) {
    fs::create_directories((root / relative).parent_path());
    quillmark::testing::write_file(root / relative, content);
    return root / relative;
}

RunPluginInput fixture_input(const plugin::discovery::DiscoveredPlugin& plugin, const fs::path& root,
                             std::vector<fs::path> files) {
    RunPluginInput input;
    input.plugin = plugin;
    input.plugin_id = plugin.manifest.plugin.plugin_id;
    input.project_root = root;
    input.files = std::move(files);
    input.timeouts = PluginTimeouts{5000, 5000, 5000};
    input.role_kinds = manifest_role_kinds(plugin.manifest);
    return input;
}

RunCapture run_collecting(RunPluginInput input) {
    auto [sender, receiver] = batch_channel();
    std::string plugin_id = input.plugin_id;
    PluginTask task = PluginTask::start(std::move(input), std::move(sender));
    RunCapture capture;
    while (auto batch = receiver.recv()) {
        if (auto* file = std::get_if<FileBatch>(&*batch)) {
            capture.files.push_back(std::move(*file));
            continue;
        }
        capture.finished = std::move(std::get<FinishedBatch>(*batch));
    }
    capture.outcome = join_plugin_task(task.join(), plugin_id);
    return capture;
}

std::vector<std::string> rule_ids(const std::vector<plugin::host::HostFinding>& findings) {
    std::vector<std::string> out;
    for (const auto& finding : findings) out.push_back(finding.rule_id);
    return out;
}

const plugin::host::HostFinding* find_rule(const std::vector<plugin::host::HostFinding>& findings,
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
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
        if (!link_ec && exe == executable) out.push_back(std::stoi(name));
    }
    return out;
}

void IndexWithWriter::persist(const FileBatch& batch) {
    for (const auto& entity : batch.entities) ok(entity.record);
    ok(storage::writer::cmd::ReplaceAnchoredEdgesForSourceFile{batch.source_file_id});
    for (const auto& group : batch.call_site_groups) ok(group);
    for (const auto& edge : batch.edges) ok(storage::writer::cmd::InsertEdge{edge.edge});
}

} // namespace quillmark::analyze::testing
