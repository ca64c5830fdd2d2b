// `guidance show` and `guidance list`: a sheet's report, and the filtered list of sheets.
#include <fmt/format.h>

#include "cli/guidance/guidance_command.h"
#include "cli/guidance/guidance_command_steps.h"
#include "storage/guidance/guidance_expiry.h"
#include "storage/guidance/guidance_match.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::cli::guidance {
namespace {

namespace sg = storage::guidance;

// A string's text, a boolean's "true" or "false", nothing for any other value.
std::optional<std::string> shown_scalar(const base::Json& properties, const char* key) {
    if (!properties.is_object()) return std::nullopt;
    const auto it = properties.find(key);
    if (it == properties.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return std::string(it->get<bool>() ? "true" : "false");
    return std::nullopt;
}

// Lines as they read: cut at each line feed, a carriage return before it dropped, no empty
// line after a final line feed.
std::vector<std::string_view> content_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // With no line feed left, end is npos and substr takes the whole rest. For "a\r\nb\n" the
        // loop yields "a" and "b": removing b's line feed empties the text, which ends the loop
        // before an empty line is added. An empty line in the middle is kept.
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Only a carriage return that belongs to a line feed is dropped; one at the very end of
        // unterminated text stays part of the line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Completes the sentence that run_list opens with "(no guidance sheets". An entity X with a 90-day
// staleness filter gives "match X and are stale (> 90 days)". With no filter active the result is
// empty, so run_list handles that case before calling this.
std::string filter_descriptions(const GuidanceListArgs& args) {
    std::vector<std::string> parts;
    if (args.for_entity) parts.push_back(fmt::format("match {}", *args.for_entity));
    if (args.expired) parts.emplace_back("are expired");
    if (args.stale) parts.push_back(fmt::format("are stale (> {} days)", args.days));
    return fmt::format("{}", fmt::join(parts, " and "));
}

// A window that reaches back before the year 0000 has no instant: no sheet can be that old,
// and the empty cutoff sorts before every text.
base::Result<std::string> staleness_cutoff(storage::Connection& conn, std::uint32_t days) {
    // The format writes fixed-width UTC text with milliseconds, so that comparing two such texts
    // as strings also compares them in time.
    auto stmt = QM_TRY_CTX(conn.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now',?1)"),
                           "mint staleness cutoff timestamp");
    // The window is bound as an SQLite date modifier: 90 becomes "-90 days", counted back from the
    // database's current time.
    QM_TRY_CTX(stmt.bind_text(1, fmt::format("-{} days", days)), "mint staleness cutoff timestamp");
    QM_TRY_CTX(stmt.step(), "mint staleness cutoff timestamp");
    // SQLite's strftime gives NULL for a time outside its range, which arrives here as an empty
    // optional and not as a failed step.
    auto cutoff = QM_TRY_CTX(stmt.column_opt_text(0), "mint staleness cutoff timestamp");
    return cutoff.value_or("");
}

} // namespace

// Builds the whole report in a fixed order. A missing scope level shows as "?", but a missing or
// unprintable property loses its line altogether, and the content heading is printed even when no
// content follows.
std::string render_sheet(const sg::GuidanceSheet& sheet) {
    std::string out = fmt::format("id:          {}\n", sheet.id);
    out += fmt::format("scope_level: {}\n", sheet.scope_level.value_or("?"));
    const auto& properties = sheet.properties;
    static constexpr std::pair<const char*, const char*> kLines[] = {
        {"provenance", "provenance:  "}, {"pinned", "pinned:      "}, {"authored_at", "authored_at: "},
        {"expires", "expires:     "}};
    for (const auto& [key, label] : kLines)
        if (auto value = shown_scalar(properties, key)) out += fmt::format("{}{}\n", label, *value);
    if (properties.is_object()) {
        // A value that is not an array is left out with its heading; an empty array still prints
        // the heading, with nothing beneath it.
        if (auto rules = properties.find("match_rules"); rules != properties.end() && rules->is_array()) {
            out += "match_rules:\n";
            for (const auto& rule : *rules) out += fmt::format("  - {}\n", base::dump_compact(rule));
        }
    }
    out += "content:\n";
    if (auto content = sg::string_member(properties, "content"))
        for (auto line : content_lines(*content)) out += fmt::format("  {}\n", line);
    return out;
}

std::string list_line(const sg::GuidanceSheet& sheet) {
    std::size_t rules = 0;
    bool pinned = false;
    if (sheet.properties.is_object()) {
        if (auto it = sheet.properties.find("match_rules"); it != sheet.properties.end() && it->is_array())
            rules = it->size();
        // Only a JSON true marks the sheet pinned. The string "true" does not, although
        // render_sheet would print it the same way.
        if (auto it = sheet.properties.find("pinned"); it != sheet.properties.end()) pinned = *it == true;
    }
    return fmt::format("{}  ({}, {} rule(s)){}\n", sheet.id, sheet.scope_level.value_or("?"), rules,
                       pinned ? " [pinned]" : "");
}

base::Result<std::string> run_show(const GuidanceShowArgs& args) {
    auto conn = QM_TRY(open_guidance_db(args.path));
    auto sheet = QM_TRY(sg::get_guidance_sheet(conn, args.id));
    // An absent sheet arrives as an empty optional, apart from a database error, which has already
    // returned above.
    if (!sheet) return sheet_not_found(args.id);
    return render_sheet(*sheet);
}

base::Result<std::string> run_list(const GuidanceListArgs& args) {
    auto conn = QM_TRY(open_guidance_db(args.path));
    const auto sheets = QM_TRY(sg::list_guidance_sheets(conn));
    std::error_code ec;
    // A path that cannot be resolved is used as given, so the listing goes on. The root matters
    // only to the entity filter.
    auto root = std::filesystem::canonical(args.path, ec);
    if (ec) root = args.path;
    // Taken once, so that every sheet is held against the same instant however long the loop runs.
    const std::string now = QM_TRY(mint_authored_at(conn));
    std::string cutoff;
    if (args.stale) cutoff = QM_TRY(staleness_cutoff(conn, args.days));

    std::string out;
    // A sheet is shown only when it passes each active filter, and the order of the stored list is
    // kept. A failure while matching an entity ends the command instead of skipping that sheet.
    for (const auto& sheet : sheets) {
        if (args.for_entity && !QM_TRY(sg::sheet_matches_entity(conn, sheet.properties, *args.for_entity, root)))
            continue;
        if (args.expired && !sg::is_expired(sheet, now)) continue;
        if (args.stale && !sg::reviewed_before(sheet, cutoff)) continue;
        out += list_line(sheet);
    }
    if (!out.empty()) return out;
    // An unfiltered listing that is empty means there are no sheets at all; with a filter, the
    // message names the conditions, since sheets may exist that did not meet them.
    if (!args.for_entity && !args.expired && !args.stale) return std::string("(no guidance sheets)\n");
    return fmt::format("(no guidance sheets {})\n", filter_descriptions(args));
}

} // namespace quillmark::cli::guidance
