// Entities by line and by file path, the briefing block, and the stored-path index.
#include "storage/query/files/source_files.h"

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "storage/query/files/source_paths.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

namespace {

namespace fs = std::filesystem;

// An entity holds a line through its own range or through one of the `extra_ranges` in its
// properties (the other definitions of one name: `if`/`else` branches, `@overload` stubs), and
// ranks by the narrowest of those that hold it.
const std::string kAtLine = fmt::format(
    "SELECT {0} FROM (SELECT {0}, source_line_end - source_line_start AS span FROM entities WHERE source_file_path "
    "= ?1 AND source_line_start IS NOT NULL AND source_line_end IS NOT NULL AND source_line_start <= ?2 AND "
    "source_line_end >= ?2 UNION ALL SELECT {1}, json_extract(r.value, '$.end_line') - json_extract(r.value, "
    "'$.start_line') AS span FROM entities e, json_each(CASE WHEN json_valid(e.properties) THEN e.properties ELSE "
    "'{{}}' END, '$.extra_ranges') r WHERE e.source_file_path = ?1 AND instr(e.properties, '\"extra_ranges\"') > 0 "
    "AND json_extract(r.value, '$.start_line') <= ?2 AND json_extract(r.value, '$.end_line') >= ?2) GROUP BY id "
    "ORDER BY MIN(span) ASC, CASE kind WHEN 'function' THEN 0 WHEN 'class' THEN 1 WHEN 'module' THEN 2 ELSE 3 END "
    "ASC, id ASC",
    kEntityColumns, kEntityColumnsQualified);
// Several entities of one kind can share a path; the order by id makes the pick repeatable.
const std::string kFileEntity = fmt::format(
    "SELECT {} FROM entities WHERE source_file_path = ?1 AND kind = ?2 ORDER BY CASE kind WHEN 'file' THEN 0 WHEN "
    "'module' THEN 1 ELSE 2 END ASC, id ASC LIMIT 1",
    kEntityColumns);

// The text after the last "." of the final component; none without a ".", or with only a
// leading one.
std::optional<std::string> extension_of(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden file, not an extension: `.profile` has none, while
    // `a.tar.gz` has "gz".
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// Tries the sources from most to least specific: the `language` member of the properties, the
// plugin id, the file extension, then the caller's hint. Properties that do not parse, or a blank
// `language`, move on to the next source and are no error.
std::string language_of(const EntityRecord& file, const fs::path& normalized, std::string_view hint) {
    auto properties = base::parse_json(file.properties);
    if (properties.ok() && properties->is_object()) {
        auto it = properties->find("language");
        if (it != properties->end() && it->is_string()) {
            const std::string_view trimmed = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    // An entity from any other plugin takes the plugin's id as its language; only those of "core"
    // are judged by extension.
    if (file.plugin_id != "core") return file.plugin_id;
    const auto extension = extension_of(normalized);
    // The hint counts only when there is no usable extension, so it never overrides one. An
    // extension outside the four below is returned unchanged.
    if (!extension || !base::utf8::is_valid(*extension)) return std::string(base::trim_unicode_whitespace(hint));
    if (*extension == "py") return "python";
    if (*extension == "rs") return "rust";
    if (*extension == "js") return "javascript";
    if (*extension == "ts") return "typescript";
    return *extension;
}

} // namespace

Result<std::vector<EntityRecord>> entity_at_line(Connection& conn, std::string_view source_path, std::int64_t line) {
    if (line < 1) return invalid_query("line must be a positive one-based integer");
    auto stmt = QM_TRY(conn.prepare_cached(kAtLine));
    QM_TRY(bind_checked(*stmt, source_path, line));
    return collect_entities(*stmt);
}

// Resolves the path against the root, checks it, then looks for the `file` entity stored under the
// resulting absolute path. A path with no such entity gives an empty result, while one outside the
// root or not in UTF-8 is an error.
Result<std::optional<SourceFileMatch>> entity_for_source_path(Connection& conn, const fs::path& root,
                                                              std::string_view path, std::string_view language_hint) {
    const fs::path canonical = QM_TRY(canonical_root(root));
    const fs::path given(path);
    // The `..` parts are folded before the root check, which would otherwise compare an unresolved
    // path: under `/r`, `a/../b.py` becomes `/r/b.py` and passes, while `../x` becomes `/x` and is
    // refused.
    const fs::path normalized = normalize_path_lexically(given.is_absolute() ? given : canonical / given);
    if (!path_starts_with(normalized, canonical)) return escapes_root(path, canonical);
    // The path is bound as text in the lookup and handed back in the match, so it has to be valid
    // UTF-8 by this point.
    if (!base::utf8::is_valid(normalized.native()))
        return storage_error(StorageError::InvalidSourcePath{fmt::format("{} is not valid UTF-8", path)});
    std::string relative = QM_TRY(relative_source_path(root, normalized));

    auto stmt = QM_TRY(conn.prepare_cached(kFileEntity));
    QM_TRY(bind_checked(*stmt, normalized.native(), "file"));
    if (!QM_TRY(stmt->step())) return std::optional<SourceFileMatch>{};
    const EntityRecord file = QM_TRY(entity_from_row(*stmt));
    return std::optional<SourceFileMatch>{SourceFileMatch{
        file.id,
        std::move(relative),
        language_of(file, normalized, language_hint),
        normalized.native(),
        file.content_hash,
        briefing_block_reason(file.properties),
    }};
}

// The stored hash is preferred, and the file is read only when the entity has none. A failed read
// fails the whole record. The match is taken by value because its strings are moved into the
// record.
Result<SourceFileRecord> file_record_with_hash(SourceFileMatch match) {
    std::string hash = match.content_hash ? std::move(*match.content_hash) : QM_TRY(file_content_hash(match.absolute_path));
    return SourceFileRecord{std::move(match.entity_id), std::move(hash), std::move(match.canonical_path),
                            std::move(match.language), std::move(match.briefing_blocked)};
}

// Differs from the overload above only in how a missing hash is made: the file is opened within
// `root`, so a path that leads out of it is an error.
Result<SourceFileRecord> file_record_with_hash(const std::filesystem::path& root, SourceFileMatch match) {
    std::string hash = match.content_hash ? std::move(*match.content_hash)
                                          : QM_TRY(file_content_hash_within(root, match.absolute_path));
    return SourceFileRecord{std::move(match.entity_id), std::move(hash), std::move(match.canonical_path),
                            std::move(match.language), std::move(match.briefing_blocked)};
}

// Picks one entity for each stored path. The statement has no ORDER BY, so the choice rests on
// rank and id alone and does not depend on the order in which rows arrive.
Result<std::unordered_map<std::string, std::string>> source_path_entity_index(Connection& conn) {
    auto stmt = QM_TRY(
        conn.prepare_cached("SELECT source_file_path, id, kind, plugin_id FROM entities WHERE source_file_path IS NOT NULL"));
    QM_TRY(bind_checked(*stmt));
    struct Kept {
        int rank;
        std::string id;
    };
    std::unordered_map<std::string, Kept> kept;
    while (QM_TRY(stmt->step())) {
        std::string path = QM_TRY(read_text(*stmt, 0));
        std::string id = QM_TRY(read_text(*stmt, 1));
        const std::string kind = QM_TRY(read_text(*stmt, 2));
        const std::string plugin = QM_TRY(read_text(*stmt, 3));
        // Lower ranks win: any module is 0, even one of "core", then other plugins' entities at 1,
        // then the rest of "core" at 2. A path shared by a core file and a plugin's class maps to
        // the class, until a module turns up.
        const int rank = kind == "module" ? 0 : plugin == "core" ? 2 : 1;
        auto [it, inserted] = kept.try_emplace(std::move(path), Kept{rank, id});
        // Equal ranks are settled by the smaller id. `id` was copied into the map above because
        // this comparison and the replacement still need it.
        if (!inserted && (rank < it->second.rank || (rank == it->second.rank && id < it->second.id)))
            it->second = Kept{rank, std::move(id)};
    }
    std::unordered_map<std::string, std::string> out;
    out.reserve(kept.size());
    for (auto& [path, entry] : kept) out.emplace(path, std::move(entry.id));
    return out;
}

// Keeps three answers apart: no such entity, an entity whose column is NULL and so is not blocked,
// and a blocked one with its reason.
Result<BriefingBlockStatus> briefing_blocked_of(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT briefing_blocked FROM entities WHERE id = ?1"));
    QM_TRY(bind_checked(*stmt, entity_id));
    if (!QM_TRY(stmt->step())) return BriefingBlockStatus{BriefingMissing{}};
    auto reason = QM_TRY(read_opt_text(*stmt, 0));
    if (!reason) return BriefingBlockStatus{BriefingClear{}};
    return BriefingBlockStatus{BriefingBlocked{std::move(*reason)}};
}

// An id without a row is simply absent from the map, where `briefing_blocked_of` would answer
// BriefingMissing; callers have to treat the absent key as that case.
Result<std::unordered_map<std::string, BriefingBlockStatus>> briefing_blocked_of_each(Connection& conn,
                                                                                   std::span<const std::string> ids) {
    std::unordered_map<std::string, BriefingBlockStatus> out;
    // The unary plus turns the captureless lambda into a plain function pointer. The text is built
    // from the number of ids, so it has one placeholder for each.
    auto sql_of = +[](std::size_t count) {
        return "SELECT id, briefing_blocked FROM entities WHERE id IN (" + placeholders(count) + ")";
    };
    QM_TRY(for_each_in_list_row(conn, sql_of, ids, [&](const Statement& row) -> Result<void> {
        std::string id = QM_TRY(read_text(row, 0));
        auto reason = QM_TRY(read_opt_text(row, 1));
        // Overwriting is harmless if an id is met twice, since both rows describe the same entity.
        out.insert_or_assign(std::move(id), reason ? BriefingBlockStatus{BriefingBlocked{std::move(*reason)}}
                                                   : BriefingBlockStatus{BriefingClear{}});
        return {};
    }));
    return out;
}

std::optional<std::string> briefing_block_reason(std::string_view properties) {
    auto parsed = base::parse_json(properties);
    // Properties that cannot be parsed count as blocked, under this fixed reason, because a block
    // stored in them could not be seen.
    if (!parsed.ok()) return std::string("malformed_properties_json");
    if (!parsed->is_object()) return std::nullopt;
    auto it = parsed->find("briefing_blocked");
    // Only a string is a reason: `{"briefing_blocked": "x"}` gives "x", while a missing member or
    // one of another type gives none.
    if (it == parsed->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace quillmark::storage::query
