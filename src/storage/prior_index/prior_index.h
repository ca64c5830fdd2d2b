// The prior index: the last successful run's locators with their body hash and signature, kept
// apart from the cumulative entities so it always means exactly that run.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::prior_index {

struct PriorIndexEntry {
    std::string locator;
    std::string body_hash;
    std::optional<std::string> signature;
};

struct PriorIndexValue {
    std::string body_hash;
    std::optional<std::string> signature;
};

Result<std::map<std::string, PriorIndexValue>> load_prior_index(Connection& conn);
// Prior locators under the path their entity row holds now; locators without an entity row or
// without a path are left out.
Result<std::map<std::string, std::vector<std::string>>> prior_locators_by_path(Connection& conn);
// The prior body hash of each path's core file entity.
Result<std::map<std::string, std::string>> prior_file_hashes_by_path(Connection& conn);
// Whether the snapshot holds any row: without one, no file can pass as unchanged.
Result<bool> prior_index_has_rows(Connection& conn);

// Replaces the whole snapshot in one transaction; on any failure the previous one stays.
Result<void> replace_prior_index(Connection& conn, std::span<const PriorIndexEntry> entries,
                                 std::string_view recorded_at);
Result<void> clear_prior_index(Connection& conn);

// Drops the rows of the entities whose source path is one of `source_file_paths`: a file whose
// stored rows are about to be rewritten no longer counts as unchanged since the last successful
// run, whatever becomes of the run rewriting it. Runs in the caller's transaction; nothing is read
// from `entities` while the snapshot is empty.
Result<void> forget_prior_files(Connection& conn, std::span<const std::string> source_file_paths);

} // namespace quillmark::storage::prior_index
