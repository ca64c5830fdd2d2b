// What a file's imports bind can shape the analysis of the files they name (what a package
// re-exports from a module marks that module's definitions): the unchanged files whose modules a
// changed or gone file imports otherwise than before.
#include "analyze/plugins/incremental_skip.h"

#include "analyze/plugins/incremental_lookup.h"

namespace quillmark::analyze::plugins {

namespace {

// The imports edges anchored in the file at ?1: their target and what they bind.
constexpr std::string_view kImportsOfFile =
    "SELECT e.to_id, e.properties FROM edges e JOIN entities a ON a.id = e.source_file_id WHERE e.kind = 'imports' "
    "AND a.source_file_path = ?1";

// The inherits_from edges anchored in the file at ?1.
constexpr std::string_view kBasesOfFile =
    "SELECT e.from_id, e.to_id FROM edges e JOIN entities a ON a.id = e.source_file_id WHERE e.kind = "
    "'inherits_from' AND a.source_file_path = ?1";

// The file (by path) of the entity ?1.
constexpr std::string_view kFileOf = "SELECT source_file_path FROM entities WHERE id = ?1";

// Collects each file's imports as a set of (target id, properties) pairs, running one prepared
// statement again for every path. Identical edges fold into one pair, while two imports of the
// same target with different properties stay apart. The first query error ends the whole
// collection, so a caller never gets facts for only some of the paths.
base::Result<ImportFacts> import_facts(storage::Connection& conn, const std::vector<std::string>& paths) {
    ImportFacts facts;
    auto stmt = QM_TRY(conn.prepare_cached(kImportsOfFile));
    for (const std::string& path : paths) {
        // The entry is made before any row is read, so a file without imports is present with an
        // empty set. files_imported_otherwise treats that the same as an absent path.
        auto& of_file = facts[path];
        stmt->reset();
        QM_TRY(stmt->bind_text(1, path));
        while (QM_TRY(stmt->step())) {
            std::string target = QM_TRY(stmt->column_text(0));
            auto bound = QM_TRY(stmt->column_opt_text(1));
            of_file.emplace(std::move(target), bound.value_or(""));
        }
    }
    return facts;
}

// Keyed by the id each edge starts from, not by path, so the bases of all the given files merge
// into one map. An id without an inherits_from edge gets no entry at all, which
// classes_based_otherwise reads as an empty set of bases.
base::Result<BaseFacts> base_facts(storage::Connection& conn, const std::vector<std::string>& paths) {
    BaseFacts facts;
    auto stmt = QM_TRY(conn.prepare_cached(kBasesOfFile));
    for (const std::string& path : paths) {
        stmt->reset();
        QM_TRY(stmt->bind_text(1, path));
        while (QM_TRY(stmt->step())) {
            std::string from = QM_TRY(stmt->column_text(0));
            facts[std::move(from)].insert(QM_TRY(stmt->column_text(1)));
        }
    }
    return facts;
}

} // namespace

// A failed reader or query gives an empty map. Compared with facts that were read, every id on the
// other side then counts as based otherwise.
BaseFacts base_facts_or_none(storage::Result<storage::Connection>& reader, const std::vector<std::string>& paths) {
    if (!reader.ok()) return {};
    auto facts = base_facts(*reader, paths);
    return facts.ok() ? std::move(facts).value() : BaseFacts{};
}

// Compares whole base sets per id and returns the differing ids sorted and without duplicates.
// With before {A: {B}} and after {A: {B, C}, D: {B}}, the first pass finds A, the second finds A
// again and D, and the result is A, D.
std::vector<std::string> classes_based_otherwise(const BaseFacts& before, const BaseFacts& after) {
    static const BaseFacts::mapped_type none;
    std::set<std::string> out;
    const auto differing = [&](const BaseFacts& one, const BaseFacts& other) {
        for (const auto& [id, bases] : one) {
            auto it = other.find(id);
            if (bases != (it == other.end() ? none : it->second)) out.insert(id);
        }
    };
    // Each pass walks only the ids of its first argument, so both directions are needed: the first
    // catches ids that lost all their bases, the second those that gained their first.
    differing(before, after);
    differing(after, before);
    return {out.begin(), out.end()};
}

ImportFacts import_facts_or_none(storage::Result<storage::Connection>& reader, const std::vector<std::string>& paths) {
    if (!reader.ok()) return {};
    auto facts = import_facts(*reader, paths);
    return facts.ok() ? std::move(facts).value() : ImportFacts{};
}

// Works in two steps: the pairs found on one side only give a set of target ids, then the index
// maps each id to its file. If a file's pair (m, "x") becomes (m, "y"), neither pair has a match
// on the other side, and m is looked up once.
std::set<std::string> files_imported_otherwise(storage::Result<storage::Connection>& reader, const ImportFacts& before,
                                               const ImportFacts& after, const std::set<std::string>& unchanged) {
    if (unchanged.empty()) return {};
    std::set<std::string> targets;
    const auto differing = [&](const ImportFacts& one, const ImportFacts& other) {
        static const ImportFacts::mapped_type none;
        for (const auto& [path, imports] : one) {
            auto it = other.find(path);
            const auto& theirs = it == other.end() ? none : it->second;
            for (const auto& fact : imports)
                if (!theirs.contains(fact)) targets.insert(fact.first);
        }
    };
    differing(before, after);
    differing(after, before);
    // Equal facts end here before the reader is looked at, so a failed connection does not send
    // every unchanged file back when no import differs.
    if (targets.empty()) return {};
    std::set<std::string> out;
    // The lambda gives QM_TRY a Result to return through, so an error at any step reaches
    // or_every_file, which then drops the partial set.
    auto found = [&]() -> base::Result<void> {
        if (!reader.ok()) return reader.error();
        auto stmt = QM_TRY(reader->prepare_cached(kFileOf));
        for (const std::string& target : targets) {
            stmt->reset();
            QM_TRY(stmt->bind_text(1, target));
            // A target without an entity row has no file to add; it is passed over and is not a
            // lookup failure.
            if (!QM_TRY(stmt->step())) continue;
            auto file = QM_TRY(stmt->column_opt_text(0));
            if (file && unchanged.contains(*file)) out.insert(std::move(*file));
        }
        return base::ok();
    }();
    return or_every_file(std::move(found), std::move(out), unchanged);
}

} // namespace quillmark::analyze::plugins
