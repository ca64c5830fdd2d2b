/*
 * Collects the guidance sheets that apply to one entity and returns one page of them. The tool
 * function checks the arguments and fixes the time, then list_entity_guidance works inside one
 * read scope. It resolves the entity, loads the sheets up to a cap, drops the expired ones and
 * keeps each sheet that gathers at least one reason. Filtering and ranking happen in memory, so
 * the sort must come before the page is cut, and SEIs are looked up after that.
 */
#include "mcp/tools/inspection/guidance_list.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/guidance/guidance_expiry.h"
#include "storage/guidance/guidance_match.h"
#include "storage/sei/sei_reads.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/entities/guidance_sheets.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::mcp::tools::inspection {

namespace {

using storage::guidance::MatchRuleOutcome;
using storage::query::GuidanceSheetRow;

constexpr std::uint64_t kDefaultGuidanceLimit = 50;
constexpr std::uint64_t kMaxGuidanceLimit = 200;

constexpr std::string_view kTarnwickGroupReason =
    "guidance tarnwick_group match-rules are not evaluated here: the Tarnwick blob is opaque to Quillmark; use "
    "tarnwick_for / find_by_tarnwick";

struct ApplicableSheet {
    GuidanceSheetRow row;
    std::vector<std::string> matched_by;
    std::optional<std::string> sei;
};

// A sheet counts as expired only when both times are known: a missing or unreadable expiry, or an
// unreadable `now`, keeps it in the list. The comparison is strict, so a sheet expiring at 100 is
// still shown at 100 and left out at 101.
bool expired(const GuidanceSheetRow& sheet, std::optional<std::int64_t> now) {
    if (!sheet.expires || !now) return false;
    const auto expiry = storage::guidance::parse_expiry_instant(*sheet.expires);
    return expiry && *expiry < *now;
}

// Project (rank 1) to function (rank 6); a sheet without a rank last; then authored_at (none
// first), then id.
bool ranked_before(const ApplicableSheet& a, const ApplicableSheet& b) {
    constexpr auto kUnranked = std::numeric_limits<std::int64_t>::max();
    const auto rank_a = a.row.scope_rank.value_or(kUnranked);
    const auto rank_b = b.row.scope_rank.value_or(kUnranked);
    if (rank_a != rank_b) return rank_a < rank_b;
    if (a.row.authored_at != b.row.authored_at) return a.row.authored_at < b.row.authored_at;
    // The id settles ties, which gives equal ranks and dates a fixed order; without it a sheet
    // could move between pages from one call to the next.
    return a.row.id < b.row.id;
}

base::Json guidance_sheet_json(const ApplicableSheet& sheet) {
    return base::Json{{"content", base::optional_json(sheet.row.content)},
                      {"expires", base::optional_json(sheet.row.expires)},
                      {"id", sheet.row.id},
                      {"matched_by", sheet.matched_by},
                      {"name", sheet.row.name},
                      {"pinned", base::optional_json(sheet.row.pinned)},
                      {"provenance", base::optional_json(sheet.row.provenance)},
                      {"scope_level", base::optional_json(sheet.row.scope_level)},
                      {"scope_rank", base::optional_json(sheet.row.scope_rank)},
                      {"sei", base::optional_json(sheet.sei)}};
}

} // namespace

base::Result<base::Json> list_entity_guidance(storage::Connection& conn, std::string_view id,
                                              const std::filesystem::path& project_root, std::string_view now,
                                              const PageArgs& page) {
    const auto scope = QM_TRY(storage::ReadScope::open(conn));
    auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
    if (!entity) return entity_not_found_envelope(id);
    const auto context = QM_TRY(storage::guidance::entity_match_context(conn, *entity, project_root));
    const auto explicit_sources = QM_TRY(storage::query::guides_edge_sources(conn, entity->id));
    // Sheets beyond the cap are not examined, so one that applies may be absent; `scan_truncated`
    // in the answer tells the caller so.
    auto sheets = QM_TRY(storage::query::guidance_sheets(conn, kGuidanceScanCap));
    const auto now_seconds = storage::guidance::parse_expiry_instant(now);

    bool met_tarnwick_group = false;
    std::vector<ApplicableSheet> applicable;
    for (auto& row : sheets.items) {
        if (expired(row, now_seconds)) continue;
        std::vector<std::string> matched_by;
        // Two rules can yield the same label, so each label is kept once, in the order first met.
        // The edge is tested before the rules, which puts "guides_edge" first when present.
        auto add = [&](std::string label) {
            if (std::find(matched_by.begin(), matched_by.end(), label) == matched_by.end())
                matched_by.push_back(std::move(label));
        };
        if (explicit_sources.contains(row.id)) add("guides_edge");
        if (row.match_rules) {
            for (const auto& rule : *row.match_rules) {
                auto outcome = storage::guidance::match_rule_matches(rule, context);
                if (outcome.kind == MatchRuleOutcome::Kind::Matched) add(std::move(outcome.label));
                // A deferred rule adds no label, so a sheet with nothing but deferred rules is not
                // listed. The flag still remembers it, and the note appears even when no sheet
                // applies.
                if (outcome.kind == MatchRuleOutcome::Kind::Deferred) met_tarnwick_group = true;
            }
        }
        if (matched_by.empty()) continue;
        // Moving the row out empties the element but leaves the vector's length alone, so
        // `sheets.items.size()` below still reports how many sheets were scanned, expired ones
        // included.
        applicable.push_back(ApplicableSheet{std::move(row), std::move(matched_by), std::nullopt});
    }
    std::sort(applicable.begin(), applicable.end(), ranked_before);

    auto [page_rows, block] = page_json(applicable, page.limit, page.offset);
    // Only the shown sheets need their SEI: one batched read after the cut.
    std::vector<std::string> locators;
    locators.reserve(page_rows.size());
    for (const auto& sheet : page_rows) locators.push_back(sheet.row.id);
    // A failed SEI read fails the whole call here, while a sheet that merely has no entry in the
    // map is shown with a null `sei`.
    const auto seis = QM_TRY(storage::sei::alive_seis_for_locators(conn, locators));
    for (auto& sheet : page_rows)
        if (auto found = seis.find(sheet.row.id); found != seis.end()) sheet.sei = found->second;
    base::Json guidance = base::Json::array();
    for (const auto& sheet : page_rows) guidance.push_back(guidance_sheet_json(sheet));
    base::Json result{{"entity", entity_json(conn, *entity)},
                      {"guidance", std::move(guidance)},
                      {"page", std::move(block)},
                      {"scan_truncated", sheets.truncated},
                      {"scanned", sheets.items.size()}};
    if (met_tarnwick_group)
        result["notes"] = base::Json::array({signal_block("tarnwick_group", kTarnwickGroupReason)});
    return ok_envelope_plain(std::move(result));
}

ToolOutcome entity_guidance_list_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto page = parse_page_args(call.arguments, kDefaultGuidanceLimit, kMaxGuidanceLimit);
    if (!page.ok()) return ArgumentError{page.error().message()};
    std::string now = call.server.clock->now_text();
    // The id, time and page are owned by the lambda, but `call` is held by reference for its
    // project root, so it must stay alive until the body has run.
    return pooled_read_envelope(call, [&call, id = std::string(id.value()), now = std::move(now),
                                       page = page.value()](storage::Connection& conn) {
        return list_entity_guidance(conn, id, call.server.project_root, now, page);
    });
}

} // namespace quillmark::mcp::tools::inspection
