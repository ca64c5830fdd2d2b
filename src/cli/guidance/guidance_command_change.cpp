// `guidance edit` and `guidance delete`: a sheet's content replaced through the editor, or the
// sheet removed, with the summaries of both versions invalidated.
#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "cli/guidance/guidance_command.h"
#include "cli/guidance/guidance_command_steps.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::cli::guidance {

namespace sg = storage::guidance;

// Replaces only the "content" member: id, names and the other properties are written back as they
// were read. Each check that can refuse the edit runs before the upsert, so a refused edit leaves
// the stored sheet alone.
base::Result<std::string> run_edit(const GuidanceEditArgs& args) {
    auto conn = QM_TRY(open_guidance_db(args.path));
    auto sheet = QM_TRY(sg::get_guidance_sheet(conn, args.id));
    if (!sheet) return sheet_not_found(args.id);
    // A sheet without a content string opens the editor on an empty text.
    const std::string seed = sg::string_member(sheet->properties, "content").value_or("");
    const std::string text = QM_TRY(edit_in_editor(seed));
    if (::quillmark::base::trim_unicode_whitespace(text).empty())
        return base::Error("guidance content is empty after edit; aborting (sheet unchanged)");
    // The comparison is exact, so one added line feed already counts as a change. It follows the
    // emptiness check, so a sheet that was empty and is saved empty is refused, not reported as
    // unchanged.
    if (text == seed) return fmt::format("No changes to guidance sheet {}\n", args.id);
    // Setting a member by key below needs a JSON object.
    if (!sheet->properties.is_object())
        return base::Error(fmt::format("guidance sheet {} has malformed properties; cannot edit", args.id));

    // The change is made on a copy because `*sheet` must still hold the old version when
    // invalidate_after_replace runs.
    base::Json properties = sheet->properties;
    properties["content"] = text;
    QM_TRY_CTX(sg::upsert_guidance_sheet(conn, {sheet->id, sheet->name, sheet->short_name, std::move(properties)}),
               "write edited guidance sheet");
    sg::GuidedSummaryInvalidator invalidator(conn, args.path);
    const auto invalidated = QM_TRY(invalidate_after_replace(invalidator, conn, *sheet, sheet->id));
    return fmt::format("Updated guidance sheet {}\n", args.id) + invalidated_line(invalidated);
}

base::Result<std::string> run_delete(const GuidanceDeleteArgs& args) {
    auto conn = QM_TRY(open_guidance_db(args.path));
    auto sheet = QM_TRY(sg::get_guidance_sheet(conn, args.id));
    if (!sheet) return sheet_not_found(args.id);
    // Before the row goes: its rules are needed to find what it guided.
    sg::GuidedSummaryInvalidator invalidator(conn, args.path);
    const auto invalidated = QM_TRY(invalidator.invalidate(*sheet));
    // The sheet was found above, so a false result means the row was no longer there to delete;
    // the user gets the same answer as for an unknown id.
    if (!QM_TRY(sg::delete_guidance_sheet(conn, args.id))) return sheet_not_found(args.id);
    return fmt::format("Deleted guidance sheet {}\n", args.id) + invalidated_line(invalidated);
}

} // namespace quillmark::cli::guidance
