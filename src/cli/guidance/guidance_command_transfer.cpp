// `guidance export` and `guidance import`: every sheet to a directory as one portable file,
// and such a directory read back, the id inside each file deciding which sheet it replaces.
#include <algorithm>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/atomic_file.h"
#include "base/text/path_display.h"
#include "cli/guidance/guidance_command.h"
#include "cli/guidance/guidance_command_steps.h"
#include "config/paths/text_file.h"
#include "storage/guidance/guidance_portable.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::cli::guidance {
namespace {

namespace sg = storage::guidance;
using base::display_path;
using std::filesystem::path;

// Lists the directory's own entries and does not descend into subdirectories. An empty directory
// gives an empty list, not an error. The extension must match exactly: `a.json` is taken, while
// `a.JSON` and `a.json.bak` are passed over.
base::Result<std::vector<path>> sheet_files(const path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return base::os_error(ec.value()).context(fmt::format("read import directory {}", display_path(dir)));
    std::vector<path> files;
    // A failed increment makes the iterator equal to end, so the loop can stop without reaching
    // the break. The check after the loop is what keeps a partial listing from passing as a
    // complete one.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // The extension is what follows the name's last "."; a leading dot alone makes none.
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    if (ec) return base::os_error(ec.value()).context(fmt::format("read entry in {}", display_path(dir)));
    // Directory order is unspecified. With sorted paths the same directory reports the same first
    // bad file, and when two files hold one id, the later path is imported last.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

base::Result<std::string> run_export(const GuidanceExportArgs& args) {
    auto conn = QM_TRY(open_guidance_db(args.path));
    auto sheets = QM_TRY(sg::list_guidance_sheets(conn));
    std::sort(sheets.begin(), sheets.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::error_code ec;
    // An existing directory is no error: the call then returns false and leaves ec clear, so only
    // ec is looked at.
    std::filesystem::create_directories(args.to, ec);
    if (ec) return base::os_error(ec.value()).context(fmt::format("create export directory {}", display_path(args.to)));
    for (const auto& sheet : sheets) {
        const std::string text = QM_TRY(sg::serialize_portable_sheet(sg::to_portable_sheet(sheet)));
        const path file = args.to / sg::portable_sheet_file_name(sheet.id);
        // Replaced in one step, so an interrupted export never leaves a cut-off sheet behind.
        QM_TRY_CTX(base::write_file_atomic(file, text), fmt::format("write {}", display_path(file)));
    }
    return fmt::format("Exported {} guidance sheet(s) to {}\n", sheets.size(), display_path(args.to));
}

base::Result<std::string> run_import(const GuidanceImportArgs& args) {
    auto conn = QM_TRY(open_guidance_db(args.path));
    // The listing is complete before the first sheet is imported, so a directory that cannot be
    // read replaces no sheet.
    const auto files = QM_TRY(sheet_files(args.dir));
    sg::GuidedSummaryInvalidator invalidator(conn, args.path);
    std::uint64_t invalidated = 0;
    for (const auto& file : files) {
        const std::string label = display_path(file);
        const std::string text = QM_TRY_CTX(::quillmark::config::read_utf8_file(file), fmt::format("read {}", label));
        const auto sheet = QM_TRY(sg::parse_portable_sheet(label, text));
        // Read before the import overwrites it: for a replaced sheet the invalidation needs the
        // old state as well as the id, while an id new to the store has only the sheet just
        // imported.
        const auto before = QM_TRY(sg::get_guidance_sheet(conn, sheet.id));
        QM_TRY_CTX(sg::import_portable_sheet(conn, sheet), fmt::format("import {}", label));
        invalidated += before ? QM_TRY(invalidate_after_replace(invalidator, conn, *before, sheet.id))
                              : QM_TRY(invalidate_for_sheet(invalidator, conn, sheet.id));
    }
    // Counts files, so two files holding the same id count as two.
    return fmt::format("Imported {} guidance sheet(s) from {}\n", files.size(), display_path(args.dir)) +
           invalidated_line(invalidated);
}

} // namespace quillmark::cli::guidance
