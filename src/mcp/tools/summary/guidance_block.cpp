/*
 * Builds the guidance text for one entity from the stored sheets and derives a cache fingerprint
 * from such a text. A sheet qualifies by a guides edge or by its match rule, and an expired or
 * blank one drops out on either route. A failed storage read ends the composition with its error,
 * so a partial text is never returned.
 */
#include "mcp/tools/summary/guidance_block.h"

#include <system_error>

#include "base/ids/hash.h"
#include "base/text/unicode_trim.h"
#include "storage/guidance/guidance_expiry.h"
#include "storage/guidance/guidance_match.h"
#include "storage/guidance/guidance_store.h"
#include "storage/query/entities/guidance_sheets.h"

namespace quillmark::mcp::tools::summary {

base::Result<std::string> compose_guidance_block(storage::Connection& conn, const storage::EntityRecord& entity,
                                                 const std::filesystem::path& project_root, std::string_view now) {
    const auto attached = QM_TRY(storage::query::guides_edge_sources(conn, entity.id));
    // Match rules compare paths against the real root; a root that cannot be resolved is used
    // as given.
    std::error_code ec;
    std::filesystem::path root = std::filesystem::canonical(project_root, ec);
    if (ec) root = project_root;
    const auto sheets = QM_TRY(storage::guidance::list_guidance_sheets(conn));
    std::string out;
    for (const auto& sheet : sheets) {
        if (storage::guidance::is_expired(sheet, now)) continue;
        // The edge test comes first, so an attached sheet never has its match rule evaluated. A
        // rule that fails to evaluate ends the whole composition instead of skipping its sheet.
        if (!attached.contains(sheet.id) &&
            !QM_TRY(storage::guidance::sheet_matches_entity(conn, sheet.properties, entity.id, root))) {
            continue;
        }
        // `find` runs only on an object; any other JSON yields `end()`, so both cases fall to the
        // same test below.
        const auto content = sheet.properties.is_object() ? sheet.properties.find("content") : sheet.properties.end();
        if (content == sheet.properties.end() || !content->is_string()) continue;
        const std::string_view text = base::trim_unicode_whitespace(content->get_ref<const std::string&>());
        if (text.empty()) continue;
        // Added only ahead of a second or later block, so skipped sheets leave no stray blank
        // lines.
        if (!out.empty()) out += "\n\n";
        out.append("Guidance sheet ").append(sheet.id).append(":\n").append(text);
    }
    return out;
}

std::string guidance_fingerprint(std::string_view guidance) {
    if (base::trim_unicode_whitespace(guidance).empty()) return "guidance-empty";
    return "guidance:" + base::blake3_hex(guidance);
}

} // namespace quillmark::mcp::tools::summary
