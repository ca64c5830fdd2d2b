// The database maintenance commands: `db checkpoint` folds the write-ahead log into the index
// and truncates it; `db backup` writes a checked online copy of the index to another file.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "cli/command_line/cli_records.h"

namespace quillmark::cli::db {

// Prints one report line; a checkpoint held back by a reader is reported, not a failure.
base::Result<void> run_checkpoint(const std::filesystem::path& project);

// Copies through a staging file beside the output, checks the copy's integrity and renames it
// into place; never onto the index itself, and onto an existing file only with `force`.
base::Result<void> run_backup(const std::filesystem::path& project, const std::filesystem::path& output, bool force);

base::Result<void> run_db(const DbCommand& command);

} // namespace quillmark::cli::db
