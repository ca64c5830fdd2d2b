// File selection and the incremental-skip gate of one plug-in. A file without a prior hash is
// never read here; one that has one is hashed once through the jail-rooted open.
#include "analyze/run/run_gate.h"

#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "analyze/plugins/incremental_skip.h"
#include "analyze/plugins/plugin_fingerprints.h"
#include "analyze/run/run_stages.h"
#include "base/log/log.h"
#include "base/text/ascii.h"
#include "base/utf8/utf8.h"
#include "secrets/scan/scan_paths.h"

namespace quillmark::analyze::run {
namespace {

// The canonical path as UTF-8 text, or nothing.
std::optional<std::string> canonical_text(const std::optional<std::filesystem::path>& canonical) {
    if (!canonical || !base::utf8::is_valid(canonical->native())) return std::nullopt;
    return canonical->native();
}

void carry_prior_locators(PluginLoop& loop, const std::optional<std::filesystem::path>& resolved, DispatchPlan& plan) {
    auto canonical = canonical_text(resolved);
    if (!canonical) return;
    plugins::IncrementalSnapshot& snapshot = loop.input.snapshot;
    auto it = snapshot.file_locators.find(*canonical);
    if (it == snapshot.file_locators.end()) return;
    std::vector<std::string> locators = std::move(it->second);
    snapshot.file_locators.erase(it);
    for (auto& locator : locators) {
        if (auto entry = snapshot.prior_rows.find(locator); entry != snapshot.prior_rows.end())
            loop.result.identities.add_carried(locator, entry->second.body_hash, entry->second.signature);
        plan.carried_paths[locator] = *canonical;
        loop.result.seen_locators.insert(locator);
        plan.carried_locators.push_back(std::move(locator));
    }
}

// A file's rows are rewritten from its first batch on, and its deferred edges arrive only once the
// plug-in has finished: until a run has committed all of that and flushed its own snapshot, the
// file must not pass as unchanged. The command goes in the run's batch ahead of the plug-in's rows,
// so no commit holds a row of these files while the prior index still vouches for them.
std::optional<std::string> forget_rewritten_files(RunContext& ctx, const std::string& plugin_id,
                                                  std::vector<std::string> paths) {
    if (paths.empty()) return std::nullopt;
    const std::size_t count = paths.size();
    auto forgotten = ctx.sender().request(storage::writer::cmd::ForgetPriorIndexFiles{std::move(paths)});
    if (forgotten.ok()) return std::nullopt;
    const std::string error = forgotten.error().joined();
    base::log::error(kRunTarget, "prior-index rows of changed files could not be dropped",
                     {{"run_id", ctx.run_id}, {"plugin_id", plugin_id}, {"files", std::to_string(count)}, {"error", error}});
    return fmt::format("ForgetPriorIndexFiles for plugin {}: {}", plugin_id, error);
}

struct FileVerdict {
    std::filesystem::path file;
    std::optional<std::string> recorded; // the path the prior index records it under
    bool changed = true;
};

// A package's own file (one named like `__init__`) that came or went makes its directory a package
// or no longer one, and with it the names everything below is imported by.
void note_layout_change(const std::filesystem::path& file, std::set<std::filesystem::path>& dirs) {
    const std::string stem = file.stem().string();
    if (stem.size() > 4 && stem.starts_with("__") && stem.ends_with("__")) dirs.insert(file.parent_path());
}

// The names that the files below a directory that became a package or ceased to be one may be
// imported by: the directory's, those of the directories below it, and the files' stems (a
// package's own file is named by its directory).
std::set<std::string> layout_words(const std::set<std::filesystem::path>& dirs,
                                   const std::vector<std::filesystem::path>& files) {
    std::set<std::string> words;
    for (const std::filesystem::path& file : files) {
        for (const std::filesystem::path& dir : dirs) {
            auto [end, at] = std::mismatch(dir.begin(), dir.end(), file.begin(), file.end());
            if (end != dir.end()) continue;
            if (!dir.empty()) words.insert(dir.filename().string());
            for (; at != file.end(); ++at) {
                std::string word = std::next(at) == file.end() ? at->stem().string() : at->string();
                if (!word.starts_with("__")) words.insert(std::move(word));
            }
        }
    }
    return words;
}

// Each matching file, changed or not. An unchanged file whose edges lean on a file that is gone
// (one the prior index records and the walk no longer has), that imports a gone file's module
// at any depth, or that a gone file imported, counts as changed: its stored rows rest on what
// that file held, and the clean analysis of the tree is what it must match. So does one that names
// a module below a directory whose package file came or went.
std::vector<FileVerdict> file_verdicts(RunContext& ctx, const plugins::IncrementalSnapshot& snapshot,
                                       const std::vector<std::filesystem::path>& matching, bool plugin_changed) {
    std::vector<FileVerdict> verdicts;
    verdicts.reserve(matching.size());
    // What the index holds of these files came from other code: none of it is kept, so no file is
    // read to tell whether it changed.
    if (plugin_changed) {
        for (const auto& file : matching)
            verdicts.push_back(FileVerdict{file, plugins::recorded_source_path(file, snapshot.file_hashes), true});
        return verdicts;
    }
    std::set<std::string> unchanged;
    std::set<std::string> present;
    for (const auto& file : matching) {
        FileVerdict verdict{file, plugins::recorded_source_path(file, snapshot.file_hashes)};
        verdict.changed =
            plugins::file_changed_since_prior(ctx.project_root, file, verdict.recorded, snapshot.file_hashes);
        if (verdict.recorded) {
            present.insert(*verdict.recorded);
            if (!verdict.changed) unchanged.insert(*verdict.recorded);
        }
        verdicts.push_back(std::move(verdict));
    }
    if (unchanged.empty()) return verdicts;
    std::set<std::string> gone;
    std::set<std::filesystem::path> layout_dirs;
    for (const auto& recorded : snapshot.file_hashes) {
        if (present.contains(recorded.first)) continue;
        gone.insert(recorded.first);
        note_layout_change(recorded.first, layout_dirs);
    }
    // A file the prior index does not record came since.
    for (const FileVerdict& verdict : verdicts)
        if (!verdict.recorded) note_layout_change(verdict.file, layout_dirs);
    std::set<std::string> leaning = plugins::files_leaning_on(ctx.reader, gone, unchanged);
    const plugins::ImportFacts gone_imports =
        plugins::import_facts_or_none(ctx.reader, std::vector<std::string>(gone.begin(), gone.end()));
    leaning.merge(plugins::files_imported_otherwise(ctx.reader, gone_imports, {}, unchanged));
    if (!layout_dirs.empty()) {
        std::map<std::string, std::filesystem::path> rest;
        for (const FileVerdict& verdict : verdicts)
            if (!verdict.changed && verdict.recorded && !leaning.contains(*verdict.recorded))
                rest.emplace(*verdict.recorded, verdict.file);
        leaning.merge(plugins::files_naming_arrivals(ctx.reader, ctx.project_root, rest, {}, {},
                                                     layout_words(layout_dirs, matching)));
    }
    for (FileVerdict& verdict : verdicts)
        if (!verdict.changed && verdict.recorded && leaning.contains(*verdict.recorded)) verdict.changed = true;
    return verdicts;
}

// What the plug-in stored that the prior index did not hold, or held with another signature (a
// class's bases, say), and the files it lies in; then the skipped files, `naming` left out, that
// may resolve to it now: a clean run would.
std::set<std::string> files_naming_arrivals(RunContext& ctx, const PluginLoop& loop, const DispatchPlan& first,
                                            const std::map<std::string, std::string>& stored,
                                            const plugins::BaseFacts& stored_bases,
                                            const std::set<std::string>& naming) {
    const auto& prior = loop.input.snapshot.prior_rows;
    const identity::IdentityRecords& records = loop.result.identities;
    std::vector<std::string> arrived;
    std::set<std::string> arrived_in;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records.has_use(i, identity::IdentityRecords::kIdentityInput)) continue;
        const identity::IdentityRecords::Record record = records.record(i);
        auto path = stored.find(std::string(record.locator));
        if (path == stored.end()) continue; // another plug-in's
        auto was = prior.find(std::string(record.locator));
        const bool same = was != prior.end() &&
                          was->second.signature == (record.signature ? std::optional<std::string>(*record.signature)
                                                                     : std::optional<std::string>());
        if (same) continue;
        arrived.emplace_back(record.locator);
        arrived_in.insert(path->second);
    }
    for (std::string& id : plugins::classes_based_otherwise(first.prior_bases, stored_bases)) arrived.push_back(std::move(id));
    std::map<std::string, std::filesystem::path> unchanged;
    for (const SkippedFile& file : first.skipped)
        if (!naming.contains(file.recorded)) unchanged.emplace(file.recorded, file.walked);
    return plugins::files_naming_arrivals(ctx.reader, ctx.project_root, unchanged, arrived, arrived_in);
}

} // namespace

std::set<std::string> lowered_extensions(const plugin::manifest::Manifest& manifest) {
    std::set<std::string> extensions;
    for (const auto& extension : manifest.plugin.extensions) extensions.insert(base::ascii_lower(extension));
    return extensions;
}

std::optional<std::string> lowered_extension(const std::filesystem::path& file) {
    std::string extension = file.filename().extension().native();
    if (extension.size() <= 1) return std::nullopt; // none, or a name ending in "."
    extension.erase(0, 1);
    if (!base::utf8::is_valid(extension)) return std::nullopt;
    return base::ascii_lower(extension);
}

std::optional<DispatchPlan> plan_plugin_dispatch(RunContext& ctx, PluginLoop& loop,
                                                 const plugin::discovery::DiscoveredPlugin& plugin) {
    const std::string& plugin_id = plugin.manifest.plugin.plugin_id;
    std::set<std::string> extensions = lowered_extensions(plugin.manifest);
    plugins::FingerprintCheck fingerprint = plugins::check_plugin_fingerprint(plugin, loop.input.recorded_fingerprints);
    if (fingerprint.current) loop.result.fingerprints[plugin_id] = *fingerprint.current;

    std::vector<std::filesystem::path> matching;
    for (const auto& file : loop.input.walked_files) {
        auto extension = lowered_extension(file);
        if (extension && extensions.contains(*extension)) matching.push_back(file);
    }
    if (matching.empty()) {
        base::log::info(kRunTarget, "no files match plugin extensions; skipping", {{"plugin_id", plugin_id}});
        return std::nullopt;
    }

    DispatchPlan plan;
    // The unchanged files' verdicts go to the writer as one group and their replies are read once
    // every file is planned: the writer performs nothing after a refusal, and a refusal fails the
    // run with the same text. Only what the failed run keeps in memory differs (the files after
    // the refused one are still counted, anchored and carried), and a failed run shows none of it.
    const storage::writer::CommandGroup verdicts = storage::writer::new_command_group();
    std::vector<secrets::SentFileVerdict> sent;
    std::vector<std::string> rewritten; // the changed files the prior index still records
    // Without a snapshot every file is analysed anyway.
    const bool plugin_changed = fingerprint.changed_because && !loop.input.snapshot.file_hashes.empty();
    if (plugin_changed)
        base::log::info(kRunTarget, "plugin code not known to have made the stored facts; analysing all its files again",
                        {{"plugin_id", plugin_id}, {"reason", *fingerprint.changed_because}});
    std::vector<FileVerdict> verdicts_by_file = file_verdicts(ctx, loop.input.snapshot, matching, plugin_changed);
    for (FileVerdict& verdict : verdicts_by_file) {
        const std::filesystem::path& file = verdict.file;
        std::optional<std::string>& recorded = verdict.recorded;
        if (verdict.changed) {
            if (recorded) rewritten.push_back(std::move(*recorded));
            plan.files.push_back(file);
            continue;
        }
        if (recorded) plan.skipped.push_back(SkippedFile{file, *recorded});
        ++plan.unchanged;
        ++loop.result.counters.skipped_files;
        progress::write_skip_progress_snapshot(ctx.progress, plugin_id, file);
        // One resolution serves the scan's path and the prior locators' key.
        const std::optional<std::filesystem::path> canonical = quillmark::secrets::resolved_scan_path(file);
        const std::filesystem::path scan_path = canonical ? *canonical : quillmark::secrets::canonical_scan_path(file);
        note_skipped_file_anchor(ctx, loop.input.anchor_candidates, scan_path, file);
        if (auto verdict = send_skipped_file_reconcile(ctx, scan_path, verdicts)) sent.push_back(std::move(*verdict));
        carry_prior_locators(loop, canonical, plan);
    }
    for (secrets::SentFileVerdict& verdict : sent) {
        if (auto failure = secrets::settle_skipped_file_verdict(verdict, ctx.run_id, plugin_id)) {
            ctx.failure.set_hard(std::move(*failure));
            return std::nullopt;
        }
    }
    if (plan.files.empty()) {
        base::log::info(kRunTarget, "all plugin files unchanged; skipping plugin dispatch (incremental)",
                        {{"plugin_id", plugin_id}, {"skipped", std::to_string(plan.unchanged)}});
        return std::nullopt;
    }
    plan.rewritten = rewritten;
    // Read before the plug-in's rows replace them, for the plan that may follow; none follows a
    // plan that skips nothing (a plug-in that changed sends every file), and the reads take a
    // lookup of the imports and bases edges per file.
    if (!plan.skipped.empty()) {
        plan.prior_imports = plugins::import_facts_or_none(ctx.reader, rewritten);
        plan.prior_bases = plugins::base_facts_or_none(ctx.reader, rewritten);
    }
    if (auto failure = forget_rewritten_files(ctx, plugin_id, std::move(rewritten))) {
        ctx.failure.set_hard(std::move(*failure));
        return std::nullopt;
    }
    return plan;
}

std::optional<DispatchPlan> plan_dependents_dispatch(RunContext& ctx, PluginLoop& loop, const std::string& plugin_id,
                                                     const DispatchPlan& first, const StoredFacts& stored) {
    if (first.files.empty() || first.skipped.empty()) return std::nullopt;
    LoopResult& result = loop.result;
    std::set<std::string> unchanged;
    for (const SkippedFile& file : first.skipped) unchanged.insert(file.recorded);
    std::set<std::string> naming;
    if (!first.rewritten.empty()) {
        std::unordered_set<std::string_view> yielded;
        yielded.reserve(result.identities.size());
        for (std::size_t i = 0; i < result.identities.size(); ++i) yielded.insert(result.identities.locator(i));
        naming = plugins::files_naming_vanished(ctx.reader, first.rewritten, unchanged,
                                                [&](std::string_view id) { return yielded.contains(id); });
    }
    naming.merge(files_naming_arrivals(ctx, loop, first, stored.paths, stored.bases, naming));
    naming.merge(plugins::files_imported_otherwise(ctx.reader, first.prior_imports, stored.imports, unchanged));
    if (naming.empty()) return std::nullopt;

    DispatchPlan again;
    for (const SkippedFile& file : first.skipped) {
        if (!naming.contains(file.recorded)) {
            again.skipped.push_back(file);
            continue;
        }
        again.files.push_back(file.walked);
        again.rewritten.push_back(file.recorded);
    }
    // Read before the plug-in's rows replace them: what these files' analysis changes can send
    // further files back in turn.
    again.prior_imports = plugins::import_facts_or_none(ctx.reader, again.rewritten);
    again.prior_bases = plugins::base_facts_or_none(ctx.reader, again.rewritten);
    std::set<std::string, std::less<>> withdrawn;
    for (const auto& [locator, path] : first.carried_paths)
        if (naming.contains(path)) withdrawn.insert(locator);
    for (const std::string& locator : first.carried_locators) {
        if (withdrawn.contains(locator)) continue;
        again.carried_locators.push_back(locator);
        again.carried_paths.emplace(locator, first.carried_paths.at(locator));
    }
    for (const auto& [locator, path] : stored.paths)
        if (again.carried_paths.emplace(locator, path).second) again.carried_locators.push_back(locator);
    result.identities.withdraw_carried(withdrawn);
    for (const auto& locator : withdrawn) result.seen_locators.erase(locator);
    result.counters.skipped_files -= again.files.size();
    base::log::info(kRunTarget, "unchanged files analysed again: they name what a changed file declares or no longer declares",
                    {{"plugin_id", plugin_id}, {"files", std::to_string(again.files.size())}});
    if (auto failure = forget_rewritten_files(ctx, plugin_id, again.rewritten)) {
        ctx.failure.set_hard(std::move(*failure));
        return std::nullopt;
    }
    return again;
}

} // namespace quillmark::analyze::run
