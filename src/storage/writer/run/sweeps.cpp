// Finding sweeps, whole and scoped to secret rules and source files.
#include "storage/writer/run/sweeps.h"

#include <fmt/format.h>

#include <algorithm>

#include "storage/writer/transaction/writer_batch.h"

namespace quillmark::storage::writer {

namespace {

// Bounds the values bound per list. Both chunked statements therefore take at most 1001
// parameters: the run id plus two lists of 500, or one list of 500 bound twice.
constexpr std::size_t kChunk = 500;

constexpr std::string_view kSweepStale =
    "DELETE FROM findings WHERE status = 'open' AND brindlet_issue_id IS NULL AND run_id <> ?1";
// The exemptions for deletion facts and guidance belong only to the missing-entity branch. An
// open, unlinked finding of a failed run goes whatever its rule or entity.
constexpr std::string_view kSweepSuperseded =
    "DELETE FROM findings WHERE status = 'open' AND brindlet_issue_id IS NULL AND run_id <> ?1 AND (run_id IN (SELECT "
    "id FROM runs WHERE status = 'failed') OR (rule_id <> 'QKRN-FACT-ENTITY-DELETED' AND entity_id NOT LIKE "
    "'core:guidance:%' AND NOT EXISTS (SELECT 1 FROM entities e WHERE e.id = findings.entity_id)))";
// The first IN matches findings anchored on the file ids themselves, the second those on entities
// belonging to the files. The same {0} list fills both.
constexpr std::string_view kSweepAnalysed =
    "DELETE FROM findings WHERE status = 'open' AND brindlet_issue_id IS NULL AND run_id <> ? AND rule_id <> "
    "'QKRN-FACT-ENTITY-DELETED' AND (entity_id IN ({0}) OR entity_id IN (SELECT id FROM entities WHERE "
    "source_file_id IN ({0})))";
// Files are matched by source_file_path here, not by source_file_id as in kSweepAnalysed, so
// callers pass paths rather than ids.
constexpr std::string_view kSweepScoped =
    "DELETE FROM findings WHERE status = 'open' AND brindlet_issue_id IS NULL AND run_id <> ? AND rule_id IN ({}) AND "
    "entity_id IN ( SELECT id FROM entities WHERE source_file_path IN ({}) )";

// A count of 3 gives "?, ?, ?". The marks carry no numbers, so values must be bound in the order
// they appear in the statement.
std::string marks(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

// `start` must not exceed the size, or the unsigned subtraction wraps. With 1200 values, the
// starts 0, 500 and 1000 give chunks of 500, 500 and 200.
std::span<const std::string> chunk_at(std::span<const std::string> values, std::size_t start) {
    return values.subspan(start, std::min(kChunk, values.size() - start));
}

Result<std::uint64_t> sweep_chunk(Connection& conn, std::string_view run_id, std::span<const std::string> rules,
                                  std::span<const std::string> paths) {
    // The text changes with the chunk sizes, so this uses prepare, not the prepare_cached of the
    // fixed statements.
    auto stmt = QM_TRY(conn.prepare(fmt::format(fmt::runtime(kSweepScoped), marks(rules.size()), marks(paths.size()))));
    int index = 0;
    // The binding order follows the marks in kSweepScoped: run id, then rules, then paths.
    QM_TRY(stmt.bind_text(++index, run_id));
    for (const std::string& rule : rules) QM_TRY(stmt.bind_text(++index, rule));
    for (const std::string& path : paths) QM_TRY(stmt.bind_text(++index, path));
    return static_cast<std::uint64_t>(QM_TRY(stmt.execute()));
}

} // namespace

Result<std::uint64_t> sweep_stale_findings(Connection& conn, std::string_view run_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kSweepStale));
    QM_TRY(stmt->bind_text(1, run_id));
    return static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
}

Result<std::uint64_t> sweep_superseded_findings(Connection& conn, std::string_view run_id,
                                                std::span<const std::string> analysed_files) {
    return in_savepoint(conn, [&]() -> Result<std::uint64_t> {
        // This statement needs no file list, so it runs even when `analysed_files` is empty. With
        // 1200 files, three chunk statements follow it.
        auto stmt = QM_TRY(conn.prepare_cached(kSweepSuperseded));
        QM_TRY(stmt->bind_text(1, run_id));
        auto deleted = static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
        for (std::size_t at = 0; at < analysed_files.size(); at += kChunk) {
            const auto files = chunk_at(analysed_files, at);
            auto chunk = QM_TRY(conn.prepare(fmt::format(fmt::runtime(kSweepAnalysed), marks(files.size()))));
            int index = 0;
            QM_TRY(chunk.bind_text(++index, run_id));
            // The list stands twice in the statement, its marks bound in order each time.
            for (int pass = 0; pass < 2; ++pass)
                for (const std::string& file : files) QM_TRY(chunk.bind_text(++index, file));
            // Rows removed by an earlier statement are no longer there to match, so a finding that
            // fits several conditions is counted once.
            deleted += static_cast<std::uint64_t>(QM_TRY(chunk.execute()));
        }
        return deleted;
    });
}

Result<std::uint64_t> sweep_scoped_secret_findings(Connection& conn, std::string_view run_id,
                                                   std::span<const std::string> rule_ids,
                                                   std::span<const std::string> source_paths) {
    if (rule_ids.empty() || source_paths.empty()) return std::uint64_t{0};
    // Each (rule chunk, path chunk) pair deletes its own rows, so the counts add up exactly.
    return in_savepoint(conn, [&]() -> Result<std::uint64_t> {
        std::uint64_t deleted = 0;
        // Every rule chunk must meet every path chunk, or some combinations would be missed: 1200
        // rules and 700 paths take 3 x 2 = 6 statements.
        for (std::size_t r = 0; r < rule_ids.size(); r += kChunk)
            for (std::size_t p = 0; p < source_paths.size(); p += kChunk)
                deleted += QM_TRY(sweep_chunk(conn, run_id, chunk_at(rule_ids, r), chunk_at(source_paths, p)));
        return deleted;
    });
}

} // namespace quillmark::storage::writer
