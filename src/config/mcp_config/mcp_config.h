// The typed model of quillmark.yaml: the project's policy for everything that spends money,
// opens a port or talks to a sibling tool. Every record is a plain value whose default holds
// the built-in defaults, which are also what an absent key reads as.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "config/mcp_config/socket_address.h"
#include "config/providers/llm_config.h"
#include "config/providers/semantic_search_config.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::config {

struct McpServeConfig {
    bool enable_write_tools = false;
    bool operator==(const McpServeConfig&) const = default;
};

struct HttpReadConfig {
    bool enabled = false;
    std::optional<SocketAddress> bind;
    bool allow_non_loopback = false;
    std::string token_env = "KEST_TOKEN";
    std::optional<std::string> identity_token_env;
    bool tarnwick_taint_write = false;
    bool operator==(const HttpReadConfig&) const = default;
};

struct ServeConfig {
    McpServeConfig mcp;
    HttpReadConfig http;
    bool operator==(const ServeConfig&) const = default;
};

struct BrindletConfig {
    bool enabled = false;
    std::string base_url = "http://127.0.0.1:8766";
    std::optional<std::string> project;
    std::string actor = "quillmark-mcp";
    std::string token_env = "KEST_FEDERATION_TOKEN";
    uint64_t timeout_seconds = 5;
    bool emit_findings = false;
    uint32_t prune_unseen_days = 30;
    bool operator==(const BrindletConfig&) const = default;
};

struct IntegrationsConfig {
    BrindletConfig brindlet;
    bool operator==(const IntegrationsConfig&) const = default;
};

// The formats of quillmark.yaml this program reads; `version` names one of them.
inline constexpr std::array<uint32_t, 1> kKnownConfigVersions{1};

struct McpConfig {
    uint32_t version = kKnownConfigVersions.back();
    LlmConfig llm; // also spelled `llm_policy` in the file
    SemanticSearchConfig semantic_search;
    IntegrationsConfig integrations;
    ServeConfig serve;
    // The `analysis` section as read, untyped; the YAML null when absent.
    yaml::Node analysis;
    bool operator==(const McpConfig&) const = default;
};

// The typed read of one YAML document into the model: strict about keys, types and repeats,
// with absent keys at their defaults. The error is a yaml::YamlError whose text carries the
// path and position of the refused value.
base::Result<McpConfig> read_mcp_config_yaml(std::string_view text);

} // namespace quillmark::config
