// The typed read of the `semantic_search` section and the names of its provider kinds.
#include "config/mcp_config/mcp_config_sections.h"
#include "config/yaml/yaml_decode.h"

namespace quillmark::config {
namespace {

using yaml::field;

// One table serves both the YAML reader below and, through semantic_provider_spellings,
// parse_semantic_provider, so a new row is accepted in the file and from users alike. Keep the
// array size equal to the number of rows: too many rows do not compile, and spare elements would
// be value-initialized entries.
constexpr std::array<yaml::Spelling<SemanticProviderKind>, 6> kSemanticProviderSpellings{{
    {"api", SemanticProviderKind::Api},
    {"openai", SemanticProviderKind::Api},
    {"openai_api", SemanticProviderKind::Api},
    {"local", SemanticProviderKind::LocalOpenai},
    {"local_openai", SemanticProviderKind::LocalOpenai},
    {"openai_local", SemanticProviderKind::LocalOpenai},
}};

} // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const yaml::Spelling<SemanticProviderKind>> semantic_provider_spellings() { return kSemanticProviderSpellings; }

std::string_view canonical_name(SemanticProviderKind kind) {
    return kind == SemanticProviderKind::Api ? "api" : "local_openai";
}

base::Result<void> read_semantic_search_section(const yaml::Node& node, const std::string& path,
                                                SemanticSearchConfig& out) {
    // The readers write straight into the members of out, so a key absent from the file leaves the
    // value the caller put there, normally the struct's default.
    const yaml::FieldReader fields[] = {
        field({"enabled"}, out.enabled, yaml::read_bool),
        field({"provider"}, out.provider, yaml::enum_reader(kSemanticProviderSpellings)),
        field({"allow_live_provider"}, out.allow_live_provider, yaml::read_bool),
        field({"model_id"}, out.model_id, yaml::read_string),
        field({"dimensions"}, out.dimensions, yaml::read_usize),
        field({"endpoint_url"}, out.endpoint_url, yaml::read_string),
        field({"api_key_env"}, out.api_key_env, yaml::read_string),
        field({"timeout_seconds"}, out.timeout_seconds, yaml::read_u64),
        field({"session_token_ceiling"}, out.session_token_ceiling, yaml::read_u64),
    };
    // The struct text appears in the message when the section is not a mapping: "expected struct
    // SemanticSearchConfig".
    return yaml::read_record(node, path, "struct SemanticSearchConfig", fields);
}

} // namespace quillmark::config
