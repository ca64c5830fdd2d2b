// The records of the `guidance` subcommands, one per subcommand, each beginning with `path`.
#pragma once

#include "base/errors/result.h"
#include "cli/args/args_matches.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmark::cli {

struct GuidanceCreateArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::vector<std::string> match; // command-line order
    std::string scope_level;
    std::optional<std::string> content;
    std::optional<std::string> name;
    bool pinned = false;
    std::optional<std::string> expires;
    bool operator==(const GuidanceCreateArgs&) const = default;
};

struct GuidanceEditArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::string id;
    bool operator==(const GuidanceEditArgs&) const = default;
};

struct GuidanceShowArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::string id;
    bool operator==(const GuidanceShowArgs&) const = default;
};

struct GuidanceListArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::optional<std::string> for_entity;
    bool expired = false;
    bool stale = false;
    std::uint32_t days = 90;
    bool operator==(const GuidanceListArgs&) const = default;
};

struct GuidanceDeleteArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::string id;
    bool operator==(const GuidanceDeleteArgs&) const = default;
};

struct GuidancePromoteArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::optional<std::filesystem::path> config;
    std::string observation_id;
    bool operator==(const GuidancePromoteArgs&) const = default;
};

struct GuidanceExportArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::filesystem::path to;
    bool operator==(const GuidanceExportArgs&) const = default;
};

struct GuidanceImportArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::filesystem::path dir;
    bool operator==(const GuidanceImportArgs&) const = default;
};

// Alternatives in subcommand order: create, edit, show, list, delete, promote, export, import.
struct GuidanceCommand : std::variant<GuidanceCreateArgs, GuidanceEditArgs, GuidanceShowArgs, GuidanceListArgs,
                                      GuidanceDeleteArgs, GuidancePromoteArgs, GuidanceExportArgs, GuidanceImportArgs> {
    using variant::variant;
    // From the parse result of the `guidance` node.
    static base::Result<GuidanceCommand> from_matches(const args::Matches& matches);
};

} // namespace quillmark::cli
