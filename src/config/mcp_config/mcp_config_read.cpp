// The typed read of quillmark.yaml: the root, the `serve` and `integrations` sections, and the
// `llm` and `semantic_search` sections through their own readers.
#include "base/json/json.h"
#include "config/mcp_config/mcp_config.h"
#include "config/mcp_config/mcp_config_sections.h"
#include "config/yaml/yaml_decode.h"

#include <fmt/format.h>

namespace quillmark::config {
namespace {

using yaml::field;

base::Result<std::optional<SocketAddress>> read_bind(const yaml::Node& node, const std::string& path) {
    std::optional<std::string> text = QM_TRY(yaml::read_optional_string(node, path));
    if (!text) return std::optional<SocketAddress>{};
    std::optional<SocketAddress> address = SocketAddress::parse(*text);
    if (!address)
        return yaml::read_error(path, node.mark,
                                fmt::format("invalid serve.http.bind {}: invalid socket address syntax", base::debug_quote(*text)));
    return address;
}

// Each entry ties a key to its slot in `out` and to the reader of its type. The values are not
// judged against each other here: whether the bind suits the other settings is left to
// check_http_bind, which parse_mcp_config calls once the whole document is read.
base::Result<void> read_http(const yaml::Node& node, const std::string& path, HttpReadConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"enabled"}, out.enabled, yaml::read_bool),
        field({"bind"}, out.bind, read_bind),
        field({"allow_non_loopback"}, out.allow_non_loopback, yaml::read_bool),
        field({"token_env"}, out.token_env, yaml::read_string),
        field({"identity_token_env"}, out.identity_token_env, yaml::read_optional_string),
        field({"tarnwick_taint_write"}, out.tarnwick_taint_write, yaml::read_bool),
    };
    return yaml::read_record(node, path, "struct HttpReadConfig", fields);
}

base::Result<void> read_serve(const yaml::Node& node, const std::string& path, ServeConfig& out) {
    // The lambda below captures this table by reference, so it has to stay alive until read_record
    // returns; as a local of the same function it does.
    const yaml::FieldReader mcp_fields[] = {
        field({"enable_write_tools"}, out.mcp.enable_write_tools, yaml::read_bool),
    };
    // Nested sections use plain lambdas instead of field(), because their readers fill a part of
    // `out` in place and return no value to store.
    const yaml::FieldReader fields[] = {
        {{"mcp"}, [&](const yaml::Node& n, const std::string& p) { return yaml::read_record(n, p, "struct McpServeConfig", mcp_fields); }},
        {{"http"}, [&](const yaml::Node& n, const std::string& p) { return read_http(n, p, out.http); }},
    };
    return yaml::read_record(node, path, "struct ServeConfig", fields);
}

// Only the types are settled here: the timeout is read as 64 bits and the day count as 32. A blank
// `actor` gets through this reader and is refused later by check_brindlet_actor, which
// parse_mcp_config runs and revalidate_mcp_config does not.
base::Result<void> read_brindlet(const yaml::Node& node, const std::string& path, BrindletConfig& out) {
    const yaml::FieldReader fields[] = {
        field({"enabled"}, out.enabled, yaml::read_bool),
        field({"base_url"}, out.base_url, yaml::read_string),
        field({"project"}, out.project, yaml::read_optional_string),
        field({"actor"}, out.actor, yaml::read_string),
        field({"token_env"}, out.token_env, yaml::read_string),
        field({"timeout_seconds"}, out.timeout_seconds, yaml::read_u64),
        field({"emit_findings"}, out.emit_findings, yaml::read_bool),
        field({"prune_unseen_days"}, out.prune_unseen_days, yaml::read_u32),
    };
    return yaml::read_record(node, path, "struct BrindletConfig", fields);
}

base::Result<void> read_integrations(const yaml::Node& node, const std::string& path, IntegrationsConfig& out) {
    const yaml::FieldReader fields[] = {
        {{"brindlet"}, [&](const yaml::Node& n, const std::string& p) { return read_brindlet(n, p, out.brindlet); }},
    };
    return yaml::read_record(node, path, "struct IntegrationsConfig", fields);
}

// A version this program does not know is refused: its keys may mean something else.
base::Result<uint32_t> read_format_version(const yaml::Node& node, const std::string& path) {
    // The number must first fit an unsigned 32-bit value; only then is it compared with the known
    // versions. Adding a version to kKnownConfigVersions changes both what is accepted and what
    // the refusal lists.
    uint32_t version = QM_TRY(yaml::read_u32(node, path));
    for (uint32_t known : kKnownConfigVersions)
        if (version == known) return version;
    std::string known_list;
    // The separator is empty on the first pass only, so a list holding 1 and 2 would print as "1,
    // 2".
    for (uint32_t known : kKnownConfigVersions) known_list += (known_list.empty() ? "" : ", ") + std::to_string(known);
    return yaml::read_error(path, node.mark,
                            fmt::format("unknown quillmark.yaml format version {}; known versions: {}", version, known_list));
}

// Copies the node unread, so the contents of `analysis` are not checked beyond being valid YAML.
// The copy is needed because the parsed tree is a local of read_mcp_config_yaml and ends with it.
base::Result<yaml::Node> keep_node(const yaml::Node& node, const std::string&) { return node; }

} // namespace

// Parses the text to a tree, then walks the root through one table of readers that write into a
// default McpConfig. Section readers receive a reference to their own part of that object, so
// nothing has to be merged afterwards. Blank text does not arrive from parse_mcp_config or
// revalidate_mcp_config, which both answer it before calling.
base::Result<McpConfig> read_mcp_config_yaml(std::string_view text) {
    yaml::Node root = QM_TRY(yaml::parse_document(text));
    McpConfig out;
    // The two LLM spellings share one entry and one target. Callers in the loader have already
    // refused a document holding both, through check_ambiguous_llm_key.
    const yaml::FieldReader fields[] = {
        field({"version"}, out.version, read_format_version),
        {{"llm", "llm_policy"}, [&](const yaml::Node& n, const std::string& p) { return read_llm_section(n, p, out.llm); }},
        {{"semantic_search"},
         [&](const yaml::Node& n, const std::string& p) { return read_semantic_search_section(n, p, out.semantic_search); }},
        {{"integrations"}, [&](const yaml::Node& n, const std::string& p) { return read_integrations(n, p, out.integrations); }},
        {{"serve"}, [&](const yaml::Node& n, const std::string& p) { return read_serve(n, p, out.serve); }},
        field({"analysis"}, out.analysis, keep_node),
    };
    // The first failing field ends the read here, so a half-filled McpConfig is not returned.
    QM_TRY(yaml::read_record(root, "", "struct McpConfig", fields));
    return out;
}

} // namespace quillmark::config
