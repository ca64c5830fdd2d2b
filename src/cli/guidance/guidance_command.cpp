// The `guidance` entry and the pieces its subcommands share: the index connection, the minted
// instant and the invalidation of guided summaries.
#include "cli/guidance/guidance_command.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "cli/guidance/guidance_command_steps.h"
#include "cli/report/stdout_text.h"
#include "config/store/store_paths.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::cli::guidance {

namespace sg = storage::guidance;

// The visitor picks the subcommand by the type the variant currently holds. Each step returns its
// finished text, and this function prints it only after success; an error goes back to the caller
// without a report being written here.
base::Result<void> run_guidance(GuidanceCommand command) {
    auto report = std::visit(
        [](const auto& args) -> base::Result<std::string> {
            using Args = std::decay_t<decltype(args)>;
            // The branches are chosen at compile time, so each call is built only for its own
            // argument type. A new alternative without a branch of its own lands in the final else
            // and is compiled against run_promote.
            if constexpr (std::is_same_v<Args, GuidanceCreateArgs>) return run_create(args);
            else if constexpr (std::is_same_v<Args, GuidanceEditArgs>) return run_edit(args);
            else if constexpr (std::is_same_v<Args, GuidanceShowArgs>) return run_show(args);
            else if constexpr (std::is_same_v<Args, GuidanceListArgs>) return run_list(args);
            else if constexpr (std::is_same_v<Args, GuidanceDeleteArgs>) return run_delete(args);
            else if constexpr (std::is_same_v<Args, GuidanceExportArgs>) return run_export(args);
            else if constexpr (std::is_same_v<Args, GuidanceImportArgs>) return run_import(args);
            else return run_promote(args);
        },
        static_cast<const GuidanceCommand::variant&>(command));
    if (!report.ok()) return std::move(report).take_error();
    write_stdout(*report);
    return base::ok();
}

base::Result<storage::Connection> open_guidance_db(const std::filesystem::path& project) {
    const auto database = ::quillmark::config::store::database_path(project);
    struct stat info {};
    // Checked before opening, so that a project without an index gets the advice to run analyze
    // instead of a database error.
    if (::stat(database.c_str(), &info) != 0)
        return base::Error(fmt::format("Quillmark database not found at {}; run `quillmark analyze` first",
                                       base::display_path(database)));
    // A plain file name, never a URI: a project path cannot smuggle in open parameters.
    auto conn = storage::Connection::open(database, storage::OpenMode::ReadWrite);
    if (!conn.ok())
        return std::move(conn).take_error().context(fmt::format("open database {}", base::display_path(database)));
    // Both settings belong to the connection, not to the database file, so they are set on each
    // open. SQLite otherwise fails at once on a lock held by another process, and its usual
    // default leaves foreign keys unenforced.
    QM_TRY_CTX(conn->execute_batch("PRAGMA busy_timeout = 5000"), "set busy_timeout");
    QM_TRY_CTX(conn->execute_batch("PRAGMA foreign_keys = ON"), "enable foreign_keys");
    return std::move(conn).value();
}

// Reads the sheet back by id, so the stored rules decide what is dropped and not a copy the caller
// holds. An id with no sheet counts as 0 and is no error.
base::Result<std::uint64_t> invalidate_for_sheet(sg::GuidedSummaryInvalidator& invalidator, storage::Connection& conn,
                                                 std::string_view id) {
    auto sheet = QM_TRY(sg::get_guidance_sheet(conn, id));
    if (!sheet) return std::uint64_t{0};
    return invalidator.invalidate(*sheet);
}

// To be called after the rewrite, with `before` read ahead of it. Summaries guided only by the old
// version would be missed if just the stored sheet were used. The counts are added: 2 for the old
// sheet and 1 for the new one give 3.
base::Result<std::uint64_t> invalidate_after_replace(sg::GuidedSummaryInvalidator& invalidator,
                                                     storage::Connection& conn, const sg::GuidanceSheet& before,
                                                     std::string_view id) {
    const auto old_count = QM_TRY(invalidator.invalidate(before));
    return old_count + QM_TRY(invalidate_for_sheet(invalidator, conn, id));
}

// The empty text for 0 lets callers append the result unconditionally. A count of 1 gives
// "Invalidated 1 cached summary", 3 gives "Invalidated 3 cached summaries".
std::string invalidated_line(std::uint64_t count) {
    if (count == 0) return {};
    return fmt::format("Invalidated {} cached {}\n", count, count == 1 ? "summary" : "summaries");
}

// required text
base::Error sheet_not_found(std::string_view id) { return base::Error(fmt::format("guidance sheet {} not found", id)); }

} // namespace quillmark::cli::guidance
