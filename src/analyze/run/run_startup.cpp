// The run's start-up steps in their order; each failure is returned with the wording the
// operator sees.
#include "analyze/run/run_startup.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/ids/uuid.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "base/utf8/utf8.h"
#include "base/time/time.h"
#include "config/git/git_command.h"
#include "config/store/store_paths.h"
#include "plugin/host/host.h"
#include "plugin/records/entity_id.h"
#include "storage/prior_index/prior_index.h"
#include "storage/sei/sei_reads.h"
#include "storage/writer/run/run_lifecycle.h"
#include "storage/schema/current_index.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::run {
namespace {

base::Result<void> check_target(RunContext& ctx) {
    const auto& typed = ctx.options.path;
    struct stat st {};
    if (::stat(typed.c_str(), &st) != 0)
        return base::fail(
            fmt::format("target directory does not exist: {}. Pass a valid path or cd to it first.", typed.string()));
    std::error_code ec;
    auto canonical = std::filesystem::canonical(typed, ec);
    if (ec)
        return base::os_error(ec.value()).context(fmt::format("cannot canonicalise path {}", typed.string()));
    // Every source path is kept, sent and shown as UTF-8 text, so under such a root no file could
    // be read: the run would read nothing and still look complete.
    if (!base::utf8::is_valid(canonical.native()))
        return base::fail(fmt::format("project path {} is not valid UTF-8, and Quillmark keeps source paths as UTF-8 "
                                      "text, so it cannot analyse files under it. Rename the directory (or move the "
                                      "project) to a UTF-8 path.",
                                      base::display_path(canonical)));
    ctx.project_root = std::move(canonical);
    return base::ok();
}

base::Result<void> check_store(RunContext& ctx) {
    ctx.store_dir = config::store::resolve_store_dir(ctx.project_root);
    struct stat st {};
    if (::stat(ctx.store_dir.c_str(), &st) != 0)
        return base::fail(fmt::format("{} has no .kest/quillmark/ store. Run `quillmark install` first.",
                                      ctx.project_root.string()));
    ctx.database_path = ctx.store_dir / "quillmark.db";
    return base::ok();
}

// Whether the index holds prior-index rows (unknown counts as holding some).
base::Result<bool> prepare_database(const std::filesystem::path& database_path) {
    namespace storage = quillmark::storage;
    auto conn = QM_TRY(storage::schema::open_current_index(database_path, "open database to apply pending migrations"));
    auto repaired = QM_TRY_CTX(storage::writer::reconcile_stale_runs(conn), "mark stale running analyze runs failed");
    if (repaired > 0)
        base::log::warn(kRunTarget, "marked stale running analyze runs failed before starting new analyze",
                        {{"repaired", std::to_string(repaired)}});
    auto has_rows = storage::prior_index::prior_index_has_rows(conn);
    return !has_rows.ok() || *has_rows;
}

std::optional<std::string> previous_commit(storage::Result<storage::Connection>& reader, std::string_view run_id) {
    if (!reader.ok()) return std::nullopt;
    auto commit = storage::sei::previous_analyzed_commit(*reader, run_id);
    if (!commit.ok()) return std::nullopt;
    return *commit;
}

void discover(Discovery& found) {
    for (auto& entry : plugin::discovery::discover_plugins()) {
        if (auto* plugin = std::get_if<plugin::discovery::DiscoveredPlugin>(&entry)) {
            base::log::info(kRunTarget, "discovered plugin",
                            {{"plugin_id", plugin->manifest.plugin.plugin_id},
                             {"executable", plugin->executable_path.string()}});
            found.plugins.push_back(std::move(*plugin));
            continue;
        }
        std::string text = std::get<plugin::discovery::DiscoveryError>(entry).message();
        base::log::warn(kRunTarget, "skipping plugin: discovery error", {{"error", text}});
        found.errors.push_back(std::move(text));
    }
}

} // namespace

base::Result<std::string> choose_run_id(const AnalyzeOptions& options) {
    if (options.resume) return *options.resume;
    if (options.run_id) return *options.run_id;
    return base::new_uuid_v4_text();
}

base::Result<Discovery> start_run(RunContext& ctx) {
    Discovery found;
    QM_TRY(check_target(ctx));
    QM_TRY(check_store(ctx));
    ctx.lock = QM_TRY(acquire_analyze_lock(ctx.store_dir));
    found.prior_index_had_rows = QM_TRY(prepare_database(ctx.database_path));
    // As soon as the index tells whether every file will go to the first plug-in: its start-up
    // then runs beside the rest of the run's own.
    discover(found);
    start_first_plugin_early(ctx, found);
    ctx.settings = QM_TRY(config::load_analyze_config(ctx.project_root, ctx.options.config));
    ctx.settings_json = QM_TRY(config::serialize_analyze_config(ctx.settings));
    ctx.writer.emplace(QM_TRY_CTX(storage::writer::spawn_writer(ctx.database_path, 50, 256), "spawn writer actor"));
    // Read-only, and only now: the writer has opened the index in write-ahead-log mode, so the
    // log and its shared-memory index exist, and every statement reads the last commit without
    // waiting for the writer or making it wait.
    ctx.reader = storage::Connection::open(ctx.database_path, storage::OpenMode::ReadOnly);
    ctx.run_id = QM_TRY(choose_run_id(ctx.options));
    ctx.resumed = ctx.options.resume.has_value();
    ctx.started_at = base::now_instant_text();
    ctx.analyzed_commit = config::git::git_head_commit(ctx.project_root);
    ctx.previous_analyzed_commit = previous_commit(ctx.reader, ctx.run_id);
    ctx.progress = progress::make_progress_reporter(ctx.options.progress_file, ctx.run_id);
    progress::write_progress_snapshot(ctx.progress, "discovering");
    return found;
}

void start_first_plugin_early(const RunContext& ctx, Discovery& found) {
    // Only when every walked file will go to it: a run that may find nothing changed starts no
    // process it would not use.
    const bool dispatches_all = ctx.options.no_incremental || !found.prior_index_had_rows;
    if (found.plugins.empty() || ctx.options.resume || !dispatches_all) return;
    found.started_plugin.emplace(plugin::host::spawn_plugin(found.plugins.front(), ctx.project_root));
    if (found.started_plugin->ok()) found.started_plugin->value().send_initialize();
}

std::string project_anchor_id(const std::filesystem::path& project_root) {
    std::string name = project_root.filename().string();
    if (name.empty() || !base::utf8::is_valid(name)) name = "root";
    auto id = plugin::records::EntityId::make("core", "project", name);
    if (id.ok()) return id->str();
    // Only a ':' can make the qualified name fail here; the project is named in one index only,
    // so a written-out colon cannot collide with another project's anchor.
    for (char& c : name)
        if (c == ':') c = '_';
    return fmt::format("core:project:{}", name);
}

} // namespace quillmark::analyze::run
