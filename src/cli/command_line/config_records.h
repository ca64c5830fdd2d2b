// The records of the `config` subtree: `config example`, `config check`, and the `status` and
// `set` subcommands of `config llm` and `config semantic`.
#pragma once

#include "base/errors/result.h"
#include "cli/args/args_matches.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace quillmark::cli {

struct ConfigExampleArgs {
    std::optional<std::string> provider;
    bool operator==(const ConfigExampleArgs&) const = default;
};

struct ConfigCheckArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::optional<std::filesystem::path> config;
    bool operator==(const ConfigCheckArgs&) const = default;
};

struct LlmStatusArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::optional<std::filesystem::path> config;
    bool operator==(const LlmStatusArgs&) const = default;
};

// Each opposite pair arrives as two booleans; the parser never lets both of a pair be true.
struct LlmSetArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::optional<std::filesystem::path> config;
    bool enable = false;
    bool disable = false;
    bool allow_live = false;
    bool disallow_live = false;
    bool enable_write_tools = false;
    bool disable_write_tools = false;
    std::optional<std::string> provider;
    std::optional<std::string> model_id;
    std::optional<std::string> codex_model;
    std::optional<std::string> claude_model;
    std::optional<std::string> openrouter_api_key_env; // the variable's name, never its value
    std::optional<std::string> openrouter_endpoint_url;
    bool operator==(const LlmSetArgs&) const = default;
};

struct SemanticStatusArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::optional<std::filesystem::path> config;
    bool operator==(const SemanticStatusArgs&) const = default;
};

struct SemanticSetArgs {
    std::filesystem::path path = "."; // the given one, else the enclosing project
    std::optional<std::filesystem::path> config;
    bool enable = false;
    bool disable = false;
    std::optional<std::string> provider;
    bool allow_live = false;
    bool disallow_live = false;
    std::optional<std::string> model_id;
    std::optional<std::uint64_t> dimensions;
    std::optional<std::string> endpoint_url;
    std::optional<std::string> api_key_env; // the variable's name, never its value
    std::optional<std::uint64_t> timeout_seconds;
    std::optional<std::uint64_t> session_token_ceiling;
    bool operator==(const SemanticSetArgs&) const = default;
};

struct LlmCommand : std::variant<LlmStatusArgs, LlmSetArgs> {
    using variant::variant;
    // From the parse result of the `config llm` node.
    static base::Result<LlmCommand> from_matches(const args::Matches& matches);
};

struct SemanticCommand : std::variant<SemanticStatusArgs, SemanticSetArgs> {
    using variant::variant;
    // From the parse result of the `config semantic` node.
    static base::Result<SemanticCommand> from_matches(const args::Matches& matches);
};

struct ConfigCommand : std::variant<ConfigExampleArgs, ConfigCheckArgs, LlmCommand, SemanticCommand> {
    using variant::variant;
    // From the parse result of the `config` node.
    static base::Result<ConfigCommand> from_matches(const args::Matches& matches);
};

} // namespace quillmark::cli
