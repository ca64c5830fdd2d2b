// The incremental skip: the prior run's snapshot read once per run, and the per-file decision
// of whether a file's content changed since that run.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/prior_index/prior_index.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::plugins {

// Empty maps when the snapshot is off or unavailable.
struct IncrementalSnapshot {
    std::map<std::string, std::string> file_hashes;                 // canonical path -> body hash
    std::map<std::string, std::vector<std::string>> file_locators;  // canonical path -> locators
    std::map<std::string, storage::prior_index::PriorIndexValue> prior_rows; // locator -> row
};

// Reads the three maps from the index through the run's read connection; with `enabled` false
// nothing is read. A connection that could not be opened logs WARN "incremental skip disabled:
// cannot open read connection"; a failed query leaves its map empty without a message.
IncrementalSnapshot read_incremental_snapshot(storage::Result<storage::Connection>& conn, bool enabled);

// True when the file must be analysed, given what recorded_source_path found for it: it cannot
// be canonicalised to UTF-8 text, has no recorded hash, cannot be read through the jail, or its
// content hash differs.
bool file_changed_since_prior(const std::filesystem::path& root, const std::filesystem::path& path,
                              const std::optional<std::string>& recorded,
                              const std::map<std::string, std::string>& file_hashes);

// The canonical path text of a file the snapshot records a hash for, or nothing.
std::optional<std::string> recorded_source_path(const std::filesystem::path& path,
                                                const std::map<std::string, std::string>& file_hashes);

// Of the `unchanged` files (canonical path texts), those that anchor an edge from or to an entity
// of a `gone` file, those that import one of its modules at any depth (what a package re-exports
// changes with it), those that import below a package whose star imports reach it, and those
// that anchor an edge from or to an entity of such a package or importer: their edges rest on
// what that file held, so they are analysed again. A lookup that fails gives every unchanged
// file.
std::set<std::string> files_leaning_on(storage::Result<storage::Connection>& reader, const std::set<std::string>& gone,
                                       const std::set<std::string>& unchanged);

// Of the `unchanged` files, those that anchor an edge from or to an entity the index holds
// for an `analysed` file (canonical path texts) and that the analysis no longer yields
// (`still_yielded` false): a clean run would resolve their edges without it. Asked once the
// analysed files are stored, so a file that only changed keeps its dependents skipped. A lookup
// that fails gives every unchanged file.
std::set<std::string> files_naming_vanished(storage::Result<storage::Connection>& reader,
                                            const std::vector<std::string>& analysed,
                                            const std::set<std::string>& unchanged,
                                            const std::function<bool(std::string_view)>& still_yielded);

// Of the `unchanged` files (canonical path text -> walked path), those that may resolve to an
// `arrived` definition (one the run stored that the prior index did not hold, or held with another
// signature): their text holds its last name as a word (for a special method, the name of its
// class or of a class below it, since `C()` runs `C.__init__`), or they star-import, at any depth,
// a module of a file in `arrived_in`. Source names what an unresolved site, an import or a base
// names, whatever record the plug-in made of it. `also_named` are further words to look for. A
// lookup that fails gives every unchanged file.
std::set<std::string> files_naming_arrivals(storage::Result<storage::Connection>& reader,
                                            const std::filesystem::path& root,
                                            const std::map<std::string, std::filesystem::path>& unchanged,
                                            const std::vector<std::string>& arrived,
                                            const std::set<std::string>& arrived_in,
                                            const std::set<std::string>& also_named = {});

// File (canonical path text) -> the pairs (target id, properties, "" for none) of the imports
// edges anchored in it.
using ImportFacts = std::map<std::string, std::set<std::pair<std::string, std::string>>>;
// The imports edges the index holds for each file of `paths`; nothing when the index cannot be
// read (the files then count as importing nothing, so what they import otherwise is taken as
// changed).
ImportFacts import_facts_or_none(storage::Result<storage::Connection>& reader, const std::vector<std::string>& paths);

// Of the `unchanged` files, those holding an entity that a file imports in `before` and not in
// `after`, or the other way round, or with other properties (what the import binds): what a file
// imports from a module can shape that module's analysis (a package's re-exports mark the
// definitions they name). A lookup that fails gives every unchanged file.
std::set<std::string> files_imported_otherwise(storage::Result<storage::Connection>& reader, const ImportFacts& before,
                                               const ImportFacts& after, const std::set<std::string>& unchanged);

} // namespace quillmark::analyze::plugins
