// Starting a plug-in: the executable named by the manifest checked against the discovered
// file, the child started under its limits with three pipes, the standard-error drain begun.
#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/errors/os_error.h"
#include "base/json/json.h"
#include "base/text/path_display.h"
#include "base/utf8/utf8.h"
#include "plugin/host/child_limits.h"
#include "plugin/host/host.h"

namespace quillmark::plugin::host {
namespace {

using base::debug_quote;

base::Error spawn_failure(std::string text) { return host_error(SpawnFailure{std::move(text)}); }

base::Result<std::filesystem::path> canonical_root(const std::filesystem::path& root) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr), &std::free);
    if (!resolved) return spawn_failure("canonicalise project root: " + base::os_error_text(errno));
    return std::filesystem::path(resolved.get());
}

base::Result<void> check_executable(const manifest::Manifest& manifest, const std::filesystem::path& binary) {
    const std::string& executable = manifest.plugin.executable;
    if (executable.find_first_of("/\\") != std::string::npos)
        return spawn_failure(fmt::format("manifest plugin.executable {} contains a path separator; must be a bare "
                                         "basename matching the discovered binary",
                                         debug_quote(executable)));
    const std::string basename = binary.filename().native();
    if (basename.empty() || !base::utf8::is_valid(basename))
        return spawn_failure(fmt::format("discovered executable {} has no UTF-8 basename", debug_quote(binary.native())));
    if (executable != basename)
        return spawn_failure(fmt::format("manifest plugin.executable {} does not match discovered binary basename {}",
                                         debug_quote(executable), debug_quote(basename)));
    return base::ok();
}

// A path without a slash would be looked up on PATH; "./" keeps it naming the same file.
std::string program_text(const std::filesystem::path& binary) {
    const std::string& text = binary.native();
    return text.find('/') == std::string::npos ? "./" + text : text;
}

} // namespace

base::Result<PluginHost> spawn_plugin(manifest::Manifest manifest, const std::filesystem::path& project_root,
                                      const std::filesystem::path& binary) {
    std::filesystem::path root = QM_TRY(canonical_root(project_root));
    QM_TRY(check_executable(manifest, binary));

    base::ProcessSpec spec(program_text(binary));
    spec.stdin_mode = base::Stdio::Pipe;
    spec.stdout_mode = base::Stdio::Pipe;
    spec.stderr_mode = base::Stdio::Pipe;
    // Its own group, so a deadline can kill the plug-in with everything it started.
    spec.own_process_group = true;
    // Its group is out of reach of a kill aimed at the analyze run's group, so the plug-in
    // dies with the run instead; the task thread that starts it also reaps it. The signal
    // reaches the plug-in alone: what the plug-in started itself outlives a run killed
    // outright, unless it arranges its own end.
    spec.parent_death_signal = SIGKILL;
    install_resource_limits(spec, child_limits_for(manifest));

    auto started = base::spawn(spec);
    if (!started.ok()) {
        const base::SpawnError* error = started.error().find<base::SpawnError>();
        std::string reason = error != nullptr ? error->reason : started.error().joined();
        return spawn_failure(fmt::format("spawn {}: {}", debug_quote(binary.native()), reason));
    }
    // From here a failure drops the child, which kills its group and reaps it.
    base::Child child = std::move(started).value();
    base::UniqueFd in = child.take_stdin();
    base::UniqueFd out = child.take_stdout();
    base::UniqueFd err = child.take_stderr();
    if (!in) return spawn_failure("no stdin handle");
    if (!out) return spawn_failure("no stdout handle");
    if (!err) return spawn_failure("no stderr handle");

    auto drain = StderrDrain::start(std::move(err), manifest.plugin.plugin_id);
    if (!drain.ok()) return spawn_failure("spawn stderr drain thread: " + drain.error().joined());

    auto writer = std::make_unique<wire::FdSink>(std::move(in));
    wire::BufferedReader reader(std::make_unique<wire::FdSource>(std::move(out)), kPipeBufferBytes);
    return PluginHost(std::move(manifest), std::move(root), std::move(child), std::move(writer), std::move(reader),
                      std::move(drain).value());
}

base::Result<PluginHost> spawn_plugin(const discovery::DiscoveredPlugin& plugin, const std::filesystem::path& project_root) {
    return spawn_plugin(plugin.manifest, project_root, plugin.executable_path);
}

} // namespace quillmark::plugin::host
