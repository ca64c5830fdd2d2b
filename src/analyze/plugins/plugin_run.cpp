// run_plugin: spawn, handshake under its deadline, the per-file loop, shutdown under its
// deadline, the watchdog stopped and joined, the child reaped; the outcome says what happened.
#include "analyze/plugins/plugin_run.h"

#include <fmt/format.h>
#include <signal.h>

#include "analyze/log_target.h"
#include "analyze/plugins/file_analysis.h"
#include "analyze/plugins/plugin_run_watchdog.h"
#include "base/log/log.h"
#include "plugin/host/host.h"

namespace quillmark::analyze::plugins {

namespace {

using plugin::host::HostError;
using plugin::records::HostFinding;


// The typed HostError carried in the error gives the text when there is one; only without it is
// the whole chain joined, outermost context included.
std::string host_error_text(const base::Error& error) {
    if (const HostError* host = error.find<HostError>()) return host->message();
    return error.joined(": ");
}

// A real spawn failure gets its own wording built from the bare spawn text. Any other error,
// whether or not it carries a HostError, falls through to the general form below.
std::string spawn_failure_reason(std::string_view plugin_id, const base::Error& error) {
    const HostError* host = error.find<HostError>();
    if (host != nullptr)
        if (const auto* spawn = host->get_if<plugin::host::SpawnFailure>())
            return fmt::format("failed to spawn plugin {}: {}", plugin_id, spawn->text);
    return fmt::format("plugin {} spawn error: {}", plugin_id, host_error_text(error));
}

// A plug-in that dies closes its pipes a moment before its exit status can be collected: the
// probe gives such a child this long, so its own signal is not taken for the host's kill.
constexpr std::chrono::milliseconds kExitGrace{20};

// Whether the child was still running, then SIGKILL to its group; errors of both are ignored.
// The probe leaves the child unreaped, so the kill still reaches what it left in its group.
bool probe_and_kill(SharedChild& shared) {
    // Held through the probe, so the watchdog's own kill, which takes the same mutex, waits up to
    // the 20 ms grace rather than touching the child at the same time.
    std::lock_guard lock(shared.mutex);
    if (!shared.child) return false;
    auto ended = shared.child->wait_exit_for(std::chrono::steady_clock::now() + kExitGrace);
    // An error from the probe counts as running, since nothing shows that the child ended by
    // itself. Example: a child that died of SIGSEGV 5 ms ago is seen as ended, this gives false,
    // and the reap may then report the signal as the plug-in's own.
    bool running = !ended.ok() || !*ended;
    (void)shared.child->kill_group(SIGKILL);
    return running;
}

} // namespace

// Walks the declared entity kinds and asks of each which roles include it, so a kind named under a
// role but absent from entity_kinds gets into no set.
RoleKinds manifest_role_kinds(const plugin::manifest::Manifest& manifest) {
    using plugin::manifest::OntologyRole;
    RoleKinds kinds;
    for (const std::string& kind : manifest.ontology.entity_kinds) {
        // The three tests are independent: one kind may land in several sets, or in none.
        if (manifest.ontology.role_includes(OntologyRole::FileScope, kind)) kinds.file_scope.insert(kind);
        if (manifest.ontology.role_includes(OntologyRole::Callable, kind)) kinds.callable.insert(kind);
        if (manifest.ontology.role_includes(OntologyRole::SyntaxDegradedModule, kind))
            kinds.syntax_degraded_module.insert(kind);
    }
    return kinds;
}

// The metadata values are all text, so the deadline is written as decimal digits. The caller
// builds the message, which lets the finding and the crash reason share the same words.
HostFinding timeout_finding(std::string_view plugin_id, std::string_view phase, std::uint64_t timeout_ms,
                            std::string message) {
    return HostFinding{"QKRN-PY-TIMEOUT",
                       std::move(message),
                       {{"phase", std::string(phase)},
                        {"plugin_id", std::string(plugin_id)},
                        {"timeout_ms", std::to_string(timeout_ms)}}};
}

// Runs on the calling thread and blocks in the host's calls, while a second thread can only kill
// the child. Each way out after the spawn therefore follows one order: kill if needed, join the
// watchdog, collect the host's findings, drop the host, reap the child, build the outcome.
PluginRunOutcome run_plugin(RunPluginInput input, BatchSender sender) {
    const std::string plugin_id = input.plugin_id;
    const PluginTimeouts timeouts = input.timeouts;

    // A child started ahead of the run is taken over as it is, including a failed start, which is
    // reported just like a failure to spawn here.
    auto spawned = input.started ? std::move(*input.started) : plugin::host::spawn_plugin(input.plugin, input.project_root);
    input.started.reset();
    if (!spawned.ok()) return PluginRunOutcome::crash(spawn_failure_reason(plugin_id, spawned.error()), {});
    std::optional<plugin::host::PluginHost> host(std::move(spawned).value());
    // A missing set becomes an empty one, because both pointers are dereferenced for the file loop
    // further down.
    auto flagged = input.flagged ? input.flagged : std::make_shared<const plugin::records::FlaggedPaths>();
    auto scanned = input.scanned ? input.scanned : std::make_shared<const plugin::records::ScannedPaths>();
    host->set_briefing_sets(flagged, scanned);
    host->set_files_given(input.files.size(), input.fixed_record_cap);

    // Declared before the thread so that every way out stops the thread first, then drops the
    // child (killing its group and reaping it if nothing else did).
    SharedChild shared;
    // The child leaves the host so that the watchdog can kill it under the shared mutex while this
    // thread is blocked inside a host call.
    shared.child = host->take_child();
    PluginWatchdog watchdog;
    std::optional<WatchdogThread> watchdog_thread;
    watchdog_thread.emplace(plugin_id, watchdog, shared);

    // Armed just before the blocking call and disarmed right after it, so that time spent between
    // phases counts against no deadline.
    watchdog.arm(timeouts.handshake_ms, LifecyclePhase::Handshake);
    auto handshake = host->initialize();
    watchdog.disarm();

    if (!handshake.ok()) {
        // Joined before the time-out is read: a poll that has just taken the deadline finishes
        // recording the phase and killing the child first. From here on this thread alone uses the
        // shared child.
        watchdog_thread.reset();
        auto timed_out = watchdog.timed_out();
        bool was_running = probe_and_kill(shared);
        std::vector<HostFinding> findings = host->take_host_findings();
        host.reset();
        std::string reason;
        // Tested ahead of the handshake error, because killing the child can itself make the
        // handshake fail, and that error would hide the real cause.
        bool handshake_timed_out = timed_out == LifecyclePhase::Handshake;
        if (handshake_timed_out) {
            reason = fmt::format("plugin {} exceeded the handshake timeout ({} ms) and was killed", plugin_id,
                                 timeouts.handshake_ms);
            findings.push_back(timeout_finding(plugin_id, "handshake", timeouts.handshake_ms, reason));
        } else if (const HostError* error = handshake.error().find<HostError>();
                   error != nullptr && error->get_if<plugin::manifest::ManifestError>() != nullptr) {
            reason = fmt::format("plugin {} refused handshake: {}", plugin_id,
                                 error->get_if<plugin::manifest::ManifestError>()->message());
        } else {
            reason = fmt::format("plugin {} spawn/handshake error: {}", plugin_id, host_error_text(handshake.error()));
        }
        // The last argument keeps the host's own SIGKILL from being reported as an out-of-memory
        // kill. A child that had already ended when probed, with no time-out, passes false.
        if (shared.child) reap_plugin_child(*shared.child, plugin_id, findings, handshake_timed_out || was_running);
        return PluginRunOutcome::crash(std::move(reason), std::move(findings), handshake_timed_out);
    }

    // The role kinds and path sets are lent to the loop, while the claims and locator paths of
    // earlier work are moved into it; they must not be read from `input` afterwards.
    FileLoopResult loop = dispatch_plugin_files(FileLoopContext{
        plugin_id, input.project_root, input.plugin.manifest.plugin.language, input.files, input.progress.get(), *host,
        watchdog, timeouts.file_ms, *flagged, *scanned, input.role_kinds, std::move(input.prior_file_scope_claims),
        std::move(input.prior_locator_paths), sender});
    // The channel ends with the loop: the driver need not wait for the shutdown and the reap.
    sender.close();

    std::optional<std::string> failure = std::move(loop.failure);
    const std::string file_timeout_text = fmt::format(
        "plugin {} exceeded the per-file analysis timeout ({} ms) and was killed", plugin_id, timeouts.file_ms);
    // An expired file deadline replaces whatever failure the loop gave, and also sets one when the
    // loop gave none, so a killed plug-in is never asked to shut down.
    if (watchdog.timed_out() == LifecyclePhase::File) failure = file_timeout_text;

    bool killed_while_running = false;
    if (!failure) {
        watchdog.arm(timeouts.shutdown_ms, LifecyclePhase::Shutdown);
        // A host that is already shutting down is not asked a second time; that counts as success
        // here.
        auto shut = host->shutting_down() ? base::ok() : host->shutdown();
        watchdog.disarm();
        if (!shut.ok()) {
            base::log::warn(kTarget, "best-effort host shutdown failed; falling back to kill()",
                            {{"plugin_id", plugin_id}, {"error", shut.error().joined(": ")}});
            // `failure` stays unset on purpose: the files are already analysed, so a bad shutdown
            // costs a log line and a kill but the run still ends as completed.
            killed_while_running = probe_and_kill(shared);
        }
    } else {
        killed_while_running = probe_and_kill(shared);
    }

    // Joined before the second reading of the time-out, which may now be the shutdown phase, and
    // before the child is used below without its mutex.
    watchdog_thread.reset();
    auto timed_out = watchdog.timed_out();
    std::vector<HostFinding> findings = host->take_host_findings();
    // Order of the findings: the host's, the loop's, the time-out, then whatever the reap adds
    // from the exit status.
    for (auto& finding : loop.findings) findings.push_back(std::move(finding));
    host.reset();

    if (timed_out == LifecyclePhase::File)
        findings.push_back(timeout_finding(plugin_id, "file", timeouts.file_ms, file_timeout_text));
    if (timed_out == LifecyclePhase::Shutdown)
        findings.push_back(HostFinding{
            "QKRN-INFRA-PLUGIN-SHUTDOWN-TIMEOUT",
            fmt::format("plugin {} exceeded the shutdown timeout ({} ms) and was killed; analysis results are unaffected",
                        plugin_id, timeouts.shutdown_ms),
            {{"plugin_id", plugin_id}, {"timeout_ms", std::to_string(timeouts.shutdown_ms)}}});
    // Either sign of a host kill is enough. The probe alone could miss one: after a watchdog kill
    // it finds the child already ended and gives false.
    if (shared.child) reap_plugin_child(*shared.child, plugin_id, findings, timed_out.has_value() || killed_while_running);

    // The flag marks a file time-out only. A shutdown time-out leaves `failure` empty and goes to
    // the completed outcome with its finding.
    if (failure) return PluginRunOutcome::crash(std::move(*failure), std::move(findings), timed_out == LifecyclePhase::File);
    return PluginRunOutcome::completed(std::move(findings));
}

} // namespace quillmark::analyze::plugins
