// `guidance create`: the scope level, the `--match` grammar, the content from the option,
// standard input or the editor, the name slug, rule resolution, expiry and the new sheet.
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "cli/guidance/guidance_command.h"
#include "cli/guidance/guidance_command_steps.h"
#include "cli/report/format.h"
#include "config/paths/safe_open.h"
#include "storage/guidance/guidance_proposal.h"
#include "storage/guidance/guidance_store.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::cli::guidance {
namespace {

namespace sg = storage::guidance;

// Built from kScopeLevels, so the error text in run_create follows that list when a level is added
// or removed.
std::string scope_level_list() {
    std::string out;
    for (auto level : sg::kScopeLevels) {
        if (!out.empty()) out += ", ";
        out.append(level);
    }
    return out;
}

// Bytes that are not valid UTF-8 refuse the whole input; nothing is replaced or cut off. Both
// failures carry the same context, so the user sees that standard input was the source.
base::Result<std::string> read_stdin_text() {
    std::string text;
    int error = 0;
    if (!base::read_fd(STDIN_FILENO, text, error))
        return base::os_error(error).context("read guidance content from stdin");
    if (!base::utf8::is_valid(text))
        return base::Error("stream did not contain valid UTF-8").context("read guidance content from stdin");
    return text;
}

// The option wins whenever it was given, even with an empty text, which run_create then refuses.
// Without it, a terminal on standard input means a person is there to use the editor, while a pipe
// or a file is read as the content.
base::Result<std::string> obtain_content(const GuidanceCreateArgs& args) {
    if (args.content) return *args.content;
    if (::isatty(STDIN_FILENO) == 1) return edit_in_editor("");
    return read_stdin_text();
}

// Takes the first source there is: the given name, the first match text with its type prefix, or
// the word "guidance". The clock is used only when the slug of that source comes out empty, for
// instance when no character of it survives; a time before 1970 is written as 0.
std::string sheet_name(const GuidanceCreateArgs& args) {
    std::string source = args.name ? *args.name : !args.match.empty() ? args.match.front() : "guidance";
    std::string slug = slugify_name(source);
    if (!slug.empty()) return slug;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return fmt::format("sheet-{}", seconds < 0 ? 0 : seconds);
}

// "db.schema" gives "db". Without a dot, find returns npos and substr yields the whole name.
std::string short_name_before_first_dot(const std::string& name) { return name.substr(0, name.find('.')); }

// Entity and subsystem rules must name a live entity, stored under its current id.
base::Result<void> resolve_rule_ids(storage::Connection& conn, base::Json& rules) {
    // Works in place on rules built by parse_match_rule, which is why the members are read without
    // checks. The type is tested first because path, tag and kind rules have no "id" member.
    for (auto& rule : rules) {
        const std::string type = rule["type"].get<std::string>();
        if (type != "entity" && type != "subsystem") continue;
        const std::string given = rule["id"].get<std::string>();
        auto resolved = storage::query::resolve_entity_or_sei(conn, given);
        // A lookup that fails is a different case from one that finds no entity: the first keeps
        // its own error with the rule as context, the second gets the long explanation below.
        if (!resolved.ok()) return std::move(resolved).take_error().context(resolve_match_context(type, given));
        if (!*resolved)
            return base::Error(fmt::format(
                "unresolved_input: --match {}:{} does not resolve to a live entity in this project's graph. cause: "
                "the id is an unknown/orphaned/superseded SEI or a stale locator, so the read path's exact-match "
                "rule would never fire and the guidance would enter off the identity spine. fix: pass the entity's "
                "current locator or a live SEI (see `quillmark entity find` / `entity_resolve`); run `quillmark "
                "analyze` first if the graph is empty.",
                type, given));
        // The text given may be another identifier of the entity, so the rule takes over the id
        // that the lookup returned.
        if ((*resolved)->id != given) rule["id"] = (*resolved)->id;
    }
    return base::ok();
}

} // namespace

// Only the first colon separates, so "path:a:b" has the type "path" and the pattern "a:b". "path:"
// is refused for its empty value, and ":x" for its type, which is empty and matches none of the
// known ones.
base::Result<base::Json> parse_match_rule(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return base::Error(fmt::format("--match '{}': expected '<type>:<value>' (e.g. path:src/**)", text));
    const std::string type(text.substr(0, colon));
    const std::string value(text.substr(colon + 1));
    if (value.empty()) return base::Error(fmt::format("--match '{}': empty value after '{}:'", text, type));
    // The member that holds the value depends on the type: "pattern" for path, "value" for tag and
    // kind, "id" for subsystem and entity. resolve_rule_ids relies on the last of these.
    if (type == "path") return base::Json{{"pattern", value}, {"type", "path"}};
    if (type == "tag" || type == "kind") return base::Json{{"type", type}, {"value", value}};
    if (type == "subsystem" || type == "entity") return base::Json{{"id", value}, {"type", type}};
    return base::Error(fmt::format(
        "--match '{}': unknown rule type '{}' (expected one of: path, tag, kind, subsystem, entity)", text, type));
}

// SQLite does the parsing, so the accepted spellings are those of its date functions. "2026-12-31"
// becomes "2026-12-31T00:00:00.000Z", which has the 24 characters tested below.
base::Result<std::string> normalize_expires(storage::Connection& conn, std::string_view text) {
    std::optional<std::string> normalized;
    {
        auto stmt = QM_TRY_CTX(conn.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1)"), "normalize --expires timestamp");
        QM_TRY_CTX(stmt.bind_text(1, text), "normalize --expires timestamp");
        QM_TRY_CTX(stmt.step(), "normalize --expires timestamp");
        normalized = QM_TRY_CTX(stmt.column_opt_text(0), "normalize --expires timestamp");
    }
    const auto refusal = fmt::format(
        "--expires '{}' is not a valid date/time; use an ISO-8601 instant (e.g. 2026-12-31T23:59:59Z) or a date "
        "(e.g. 2026-12-31, taken as start-of-day UTC)",
        text);
    // strftime yields NULL for a text it cannot read as a time, and that arrives here as an empty
    // optional.
    if (!normalized) return base::Error(refusal);
    // A stored expiry is compared as text with instants of the same form; anything else (a bare
    // number read as a Julian day lands before year 0) would never compare right.
    const bool instant_form = normalized->size() == 24 && (*normalized)[4] == '-' &&
                              normalized->find_first_not_of("0123456789") == 4;
    // The first character that is not a digit must stand at index 4, right after a four-digit
    // year. A year before 0 starts with a minus sign, which puts that character at index 0, so the
    // text is refused.
    if (!instant_form)
        return base::Error(fmt::format("--expires '{}' falls at {}, outside the years 0000 to 9999; use an ISO-8601 "
                                       "instant (e.g. 2026-12-31T23:59:59Z) or a date (e.g. 2026-12-31, taken as "
                                       "start-of-day UTC)",
                                       text, *normalized));
    return std::move(*normalized);
}

std::string slugify_name(std::string_view text) { return sg::slug_characters(text); }

// The scope level and the match grammar are checked before the content is obtained, so nobody
// writes a text in the editor for a command that would be refused for its options. Rule lookup,
// expiry and the authoring instant need the connection and come after it; the sheet is written
// only once all of them have succeeded.
base::Result<std::string> run_create(const GuidanceCreateArgs& args) {
    if (!sg::is_scope_level(args.scope_level))
        return base::Error(fmt::format("--scope-level '{}' is not valid (expected one of: {})", args.scope_level,
                                       scope_level_list()));
    base::Json rules = base::Json::array();
    // The rules keep the order of the options, and the first malformed one ends the command.
    for (const auto& text : args.match) rules.push_back(QM_TRY(parse_match_rule(text)));
    const std::string content = QM_TRY(obtain_content(args));
    // Trimming serves only this test; the content is stored with its white space as it was
    // supplied.
    if (::quillmark::base::trim_unicode_whitespace(content).empty())
        return base::Error("guidance content is empty; pass --content or provide text in the editor");
    const std::string name = sheet_name(args);
    // The id is the fixed prefix followed by the name, so the name chosen above also decides the
    // key under which the sheet is stored.
    const std::string id = std::string(sg::kGuidanceIdPrefix) + name;

    auto conn = QM_TRY(open_guidance_db(args.path));
    QM_TRY(resolve_rule_ids(conn, rules));
    std::optional<std::string> expires;
    if (args.expires) expires = QM_TRY(normalize_expires(conn, *args.expires));
    const std::string authored_at = QM_TRY(mint_authored_at(conn));

    base::Json properties = {{"content", content},          {"scope_level", args.scope_level},
                             {"match_rules", rules},        {"pinned", args.pinned},
                             {"provenance", "manual"},      {"authored_at", authored_at}};
    // Without the option the member is left out altogether; it is not stored as null or as an
    // empty text.
    if (expires) properties["expires"] = *expires;
    QM_TRY_CTX(sg::create_guidance_sheet(conn, {id, name, short_name_before_first_dot(name), std::move(properties)}),
               "write guidance sheet");
    sg::GuidedSummaryInvalidator invalidator(conn, args.path);
    // The properties were moved into the create call, so the sheet is read back by its id to find
    // what it guides.
    const auto invalidated = QM_TRY(invalidate_for_sheet(invalidator, conn, id));
    return fmt::format("Created guidance sheet {}\n", id) + invalidated_line(invalidated);
}

} // namespace quillmark::cli::guidance
