// The typed command line: one record per command, fields named by the argument ids and in
// argument order. A group of subcommands is a variant of its subcommands' records, in tree
// order; `Cli::command` holds the chosen top-level command, whose index is the dispatch index.
#pragma once

#include "analyze/run/run_options.h"
#include "base/errors/result.h"
#include "cli/args/args_matches.h"
#include "cli/command_line/config_records.h"
#include "cli/command_line/guidance_records.h"
#include "cli/command_line/output_format.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmark::cli {

// Without a path, install works on the working directory, but refuses to set up a project
// nested inside an installed one (run_install_command).
struct InstallArgs {
    bool force = false;
    std::optional<std::filesystem::path> path;
    bool claude_code = false;
    bool codex = false;
    std::optional<std::filesystem::path> codex_config;
    bool skills = false;
    bool codex_skills = false;
    bool hooks = false;
    bool instructions = false;
    bool all = false;
    bool operator==(const InstallArgs&) const = default;
};

struct AnalyzeArgs {
    // What the run reads; its secret-override mode is settled from the two flags below before it
    // starts (secret_override_mode).
    analyze::run::AnalyzeOptions options;
    bool allow_unredacted_secrets = false;
    std::optional<std::string> confirm_allow_unredacted_secrets;
    bool operator==(const AnalyzeArgs&) const = default;
};

// Every `path` below (and in the config and guidance records) is the one given, else the
// enclosing project of the working directory (project_root_from), settled while extracting.
struct ServeArgs {
    std::filesystem::path path = ".";
    std::optional<std::filesystem::path> config;
    bool operator==(const ServeArgs&) const = default;
};

struct SessionStartArgs {
    std::filesystem::path path = ".";
    bool operator==(const SessionStartArgs&) const = default;
};

struct HookCommand : std::variant<SessionStartArgs> {
    using variant::variant;
    static base::Result<HookCommand> from_matches(const args::Matches& matches);
};

struct DbBackupArgs {
    std::filesystem::path output;
    std::filesystem::path path = ".";
    bool force = false;
    bool operator==(const DbBackupArgs&) const = default;
};

struct DbCheckpointArgs {
    std::filesystem::path path = ".";
    bool operator==(const DbCheckpointArgs&) const = default;
};

struct DbCommand : std::variant<DbBackupArgs, DbCheckpointArgs> {
    using variant::variant;
    static base::Result<DbCommand> from_matches(const args::Matches& matches);
};

struct DoctorArgs {
    std::filesystem::path path = ".";
    bool fix = false;
    OutputFormat format = OutputFormat::Text;
    bool operator==(const DoctorArgs&) const = default;
};

struct SarifImportArgs {
    std::filesystem::path file;
    std::optional<std::string> scan_source;
    std::filesystem::path path = ".";
    bool operator==(const SarifImportArgs&) const = default;
};

struct SarifCommand : std::variant<SarifImportArgs> {
    using variant::variant;
    static base::Result<SarifCommand> from_matches(const args::Matches& matches);
};

// One alternative per command: install, analyze, serve, hook, db, guidance, config, doctor,
// sarif. Dispatch visits them by type, so a new one does not compile until it is dispatched.
struct Commands : std::variant<InstallArgs, AnalyzeArgs, ServeArgs, HookCommand, DbCommand, GuidanceCommand,
                               ConfigCommand, DoctorArgs, SarifCommand> {
    using variant::variant;
};

struct Cli {
    Commands command;

    // The record of the root's parse result; a usage error when the result and the records
    // disagree (a chosen subcommand missing or unknown, a field without a value).
    static base::Result<Cli> from_matches(const args::Matches& matches);
};

} // namespace quillmark::cli
