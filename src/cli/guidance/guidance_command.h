// The `guidance` subcommands: sheets created, edited, shown, listed, deleted, exported and
// imported directly on the project's index, with the cached summaries they guide invalidated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "cli/command_line/guidance_records.h"
#include "storage/guidance/guidance_invalidate.h"
#include "storage/guidance/guidance_promotion.h"
#include "storage/guidance/guidance_sheet.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::cli::guidance {

// Runs one subcommand and prints its report on standard output.
base::Result<void> run_guidance(GuidanceCommand command);

// The existing index, read-write, never created: busy time-out 5 s, foreign keys on.
base::Result<storage::Connection> open_guidance_db(const std::filesystem::path& project);

// One `--match` text `<type>:<value>` (split at the first colon) into its rule object.
base::Result<base::Json> parse_match_rule(std::string_view text);

// The `--expires` text in the stored UTC instant form; refused unless SQLite reads it as a time
// whose stored form is the 24-character instant.
base::Result<std::string> normalize_expires(storage::Connection& conn, std::string_view text);

// The current instant as SQL writes it.
using storage::guidance::mint_authored_at;

// Runs the user's editor ($VISUAL, else $EDITOR) on a private temporary file seeded with
// `seed` and returns what it saved.
base::Result<std::string> edit_in_editor(std::string_view seed);

// The name slug of a sheet; may be empty.
std::string slugify_name(std::string_view text);

// The sheet stored under `id` (none: 0) through the command's invalidator.
base::Result<std::uint64_t> invalidate_for_sheet(storage::guidance::GuidedSummaryInvalidator& invalidator,
                                                 storage::Connection& conn, std::string_view id);
// The sheet as it was before a rewrite, then the one now stored under `id`.
base::Result<std::uint64_t> invalidate_after_replace(storage::guidance::GuidedSummaryInvalidator& invalidator,
                                                     storage::Connection& conn,
                                                     const storage::guidance::GuidanceSheet& before,
                                                     std::string_view id);
// "Invalidated {} cached summary|summaries\n", or nothing for 0.
std::string invalidated_line(std::uint64_t count);

// The report of `guidance show` and one line of `guidance list`.
std::string render_sheet(const storage::guidance::GuidanceSheet& sheet);
std::string list_line(const storage::guidance::GuidanceSheet& sheet);

} // namespace quillmark::cli::guidance
