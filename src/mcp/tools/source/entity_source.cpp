// entity_source_get's result: block checks, the jailed read, drift, and the line window.
#include "mcp/tools/source/entity_source.h"

#include <algorithm>
#include <limits>

#include "base/ids/hash.h"
#include "base/utf8/utf8.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/site_source.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/files/source_files.h"

namespace quillmark::mcp::tools::source {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Both helpers clamp because signed overflow is undefined. The comparison moves b to the other
// side so that it cannot overflow itself, which holds only for b >= 0: with b = 5, a = kMax - 3
// exceeds kMax - 5 and gives kMax.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return a > kMax - b ? kMax : a + b; }
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    return a < std::numeric_limits<std::int64_t>::min() + b ? std::numeric_limits<std::int64_t>::min() : a - b;
}

// Prefers the file entity the record points to and falls back to a lookup by path when that id is
// absent, is the entity's own, or cannot be loaded. The fallback dereferences source_file_path, so
// the caller must have checked that it is set.
std::optional<FileFacts> facts_for(storage::Connection& conn, const storage::EntityRecord& entity) {
    if (entity.source_file_id && *entity.source_file_id != entity.id) {
        auto file = storage::query::entity_by_id(conn, *entity.source_file_id);
        if (file.ok() && file.value())
            return FileFacts{file.value()->content_hash, entity_briefing_block_reason(*file.value())};
    }
    return file_entity_facts(conn, *entity.source_file_path);
}

// Fields already in `out`, such as the entity and its path, are kept; no source lines are added,
// since the stored range may no longer fit the text.
base::Json drifted(base::Json out, const std::string& stored, const std::string& current) {
    out["source_status"] = "drifted";
    out["drift"] = {{"current_content_hash", current}, {"stored_content_hash", stored}};
    return out;
}

base::Json window_result(base::Json out, const storage::EntityRecord& entity, std::string_view text,
                         const SourceContext& context, std::uint64_t requested) {
    const auto lines = split_source_lines(text);
    const auto count = static_cast<std::int64_t>(lines.size());
    const auto c = static_cast<std::int64_t>(context.context_lines);
    const std::int64_t s = std::max<std::int64_t>(*entity.source_line_start, 1);
    // The end is cut to the file's length but never drops below s. A stored range of 20 to 25 in a
    // 10-line file gives e = 20; with c = 3 the window would run from 17 to 10, so the loop adds
    // no rows.
    const std::int64_t e = std::max(std::min(*entity.source_line_end, count), s);
    const std::int64_t window_start = std::max<std::int64_t>(saturating_sub(s, c), 1);
    const std::int64_t window_end = std::min(count, saturating_add(e, c));
    base::Json rows = base::Json::array();
    bool truncated = false;
    for (std::int64_t number = window_start; number <= window_end; ++number) {
        // Tested before the push, so a window of exactly 2000 rows is complete, while one of 2001
        // stops early and sets the flag.
        if (static_cast<std::int64_t>(rows.size()) == kMaxSourceWindowRows) {
            truncated = true;
            break;
        }
        // Line numbers start at 1 and the vector at 0. The index stays in range because
        // window_start is at least 1 and window_end at most count.
        rows.push_back({{"in_entity", s <= number && number <= e},
                        {"number", number},
                        {"text", std::string(lines[static_cast<std::size_t>(number - 1)])}});
    }
    out["source_status"] = "ok";
    out["line_start"] = s;
    out["line_end"] = e;
    out["context_lines"] = context.context_lines;
    // Differs from context_lines when the context was withheld, which lets the reader see that
    // fewer lines were granted than asked for.
    out["requested_context_lines"] = requested;
    out["context_omitted_reason"] = context.omitted_reason ? base::Json(*context.omitted_reason) : base::Json(nullptr);
    out["window_start"] = window_start;
    // This is the computed end even when the rows were cut off; the last row's number tells where
    // the text stops.
    out["window_end"] = window_end;
    out["lines"] = std::move(rows);
    out["truncated"] = truncated;
    return out;
}

} // namespace

std::optional<FileFacts> file_entity_facts(storage::Connection& conn, std::string_view path) {
    auto stmt = conn.prepare_cached(
        "SELECT properties, content_hash FROM entities WHERE source_file_path = ?1 AND kind = 'file' "
        "ORDER BY CASE plugin_id WHEN 'core' THEN 0 ELSE 1 END, id ASC LIMIT 1");
    if (!stmt.ok()) return std::nullopt;
    auto& statement = *stmt.value();
    if (!statement.bind_text(1, path).ok()) return std::nullopt;
    auto row = statement.step();
    if (!row.ok() || !row.value()) return std::nullopt;
    auto properties = statement.column_opt_text(0);
    auto hash = statement.column_opt_text(1);
    if (!properties.ok() || !hash.ok()) return std::nullopt;
    FileFacts facts;
    facts.content_hash = hash.value();
    // A row with null properties leaves briefing_blocked unset, so its hash is still returned and
    // the file blocks nothing.
    if (properties.value()) facts.briefing_blocked = storage::query::briefing_block_reason(*properties.value());
    return facts;
}

// Context lines lie outside the entity, so its own hash does not vouch for them and the whole
// file's hash must match. Zero context and file-scope entities skip that test, which also saves
// hashing the file. A line changed above an otherwise unchanged function is therefore drift when
// context is requested, but not when the count is 0.
SourceContext decide_source_context(const storage::EntityRecord& entity, std::uint64_t requested,
                                    const std::optional<std::string>& file_hash, std::string_view bytes) {
    if (requested == 0 || is_file_scope_entity(entity)) return {requested, std::nullopt, std::nullopt};
    if (!file_hash) return {0, "unverified_context", std::nullopt};
    std::string current = base::blake3_hex(bytes);
    if (current == *file_hash) return {requested, std::nullopt, std::nullopt};
    return {0, std::nullopt, std::move(current)};
}

// Each check returns with its own status, and the order matters: both block checks come before the
// file is opened, so blocked text is never read here, and the range and UTF-8 checks come before
// the steps that rely on them.
base::Json entity_source_result(storage::Connection& conn, const std::filesystem::path& project_root,
                                const storage::EntityRecord& entity, std::uint64_t requested_context_lines) {
    base::Json out = base::Json::object();
    out["entity"] = entity_json(conn, entity);
    if (auto reason = entity_briefing_block_reason(entity)) {
        out["source_status"] = "briefing_blocked";
        out["briefing_blocked"] = *reason;
        return out;
    }
    if (!entity.source_file_path) {
        out["source_status"] = "no_source_path";
        return out;
    }
    const std::string& path = *entity.source_file_path;
    out["source_file_path"] = path;
    const std::optional<FileFacts> facts = facts_for(conn, entity);
    // A block on the containing file covers its entities too, even when the entity's own record
    // has none.
    if (facts && facts->briefing_blocked) {
        out["source_status"] = "briefing_blocked";
        out["briefing_blocked"] = *facts->briefing_blocked;
        return out;
    }
    if (!entity.source_line_start || !entity.source_line_end) {
        out["source_status"] = "no_range";
        return out;
    }
    const std::optional<std::string> bytes = read_source_file(project_root, path);
    if (!bytes) {
        out["source_status"] = "missing";
        return out;
    }
    const std::string_view text = *bytes;
    // The rows become JSON strings, which must hold valid UTF-8, so other content ends here before
    // any hashing or splitting.
    if (!base::utf8::is_valid(text)) {
        out["source_status"] = "binary";
        return out;
    }
    // Compared first, so a change to the entity itself is reported with the entity's hashes, not
    // the file's. Without a stored or a current hash the check is passed over and the file check
    // below decides about the context.
    if (entity.content_hash) {
        if (auto current = current_content_hash(entity, text); current && *current != *entity.content_hash)
            return drifted(std::move(out), *entity.content_hash, *current);
    }
    const std::optional<std::string> file_hash = facts ? facts->content_hash : std::nullopt;
    const SourceContext context = decide_source_context(entity, requested_context_lines, file_hash, text);
    // drift_current is set only when file_hash had a value to compare with, which makes the
    // dereference valid.
    if (context.drift_current) return drifted(std::move(out), *file_hash, *context.drift_current);
    return window_result(std::move(out), entity, text, context, requested_context_lines);
}

// A failed lookup is an error and an unknown reference an empty optional, so the caller can answer
// the two differently.
base::Result<std::optional<base::Json>> entity_source_lookup(storage::Connection& conn,
                                                             const std::filesystem::path& project_root,
                                                             std::string_view reference,
                                                             std::uint64_t requested_context_lines) {
    auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, reference));
    if (!entity) return std::optional<base::Json>();
    return std::optional<base::Json>(entity_source_result(conn, project_root, *entity, requested_context_lines));
}

} // namespace quillmark::mcp::tools::source
