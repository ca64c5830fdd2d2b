// Reading the configuration change sets and naming the members behind the write gate.
#include "mcp/tools/settings/config_changes.h"

#include <fmt/format.h>

#include "config/providers/provider_names.h"
#include "mcp/pipeline/arguments.h"

namespace quillmark::mcp::tools::settings {
namespace {

// An absent argument leaves `out` unset, which keeps it apart from a value that was given. A
// present one is copied into a string owned by the change set.
base::Result<void> read_text(const base::Json& arguments, std::string_view name, std::optional<std::string>& out) {
    auto text = QM_TRY(optional_nonempty_string_arg(arguments, name));
    if (text) out = std::string(*text);
    return base::ok();
}

// Assigns the optional as it was read, so false and absent stay different: `enabled` false is a
// change, a missing `enabled` is none.
base::Result<void> read_bool(const base::Json& arguments, std::string_view name, std::optional<bool>& out) {
    out = QM_TRY(optional_bool_arg(arguments, name));
    return base::ok();
}

base::Result<void> read_u64(const base::Json& arguments, std::string_view name, std::optional<std::uint64_t>& out) {
    out = QM_TRY(optional_u64_arg(arguments, name));
    return base::ok();
}

// A provider the parser refuses is an argument error carrying the configuration's message.
template <class Kind, class Parse>
base::Result<void> read_provider(const base::Json& arguments, Parse parse, std::optional<Kind>& out) {
    // The parser is passed in, so both change sets share this reading although their provider
    // types differ.
    auto name = QM_TRY(optional_nonempty_string_arg(arguments, "provider"));
    if (!name) return base::ok();
    auto kind = parse(*name);
    // Only the message is carried over into a new error.
    if (!kind.ok()) return base::Error(kind.error().message());
    out = *kind;
    return base::ok();
}

} // namespace

// Despite its name it applies nothing; it just gathers the members given. The first read that
// fails ends it and no partial set is returned, so with both `provider` and `enabled` at fault the
// caller hears about `provider`.
base::Result<LlmConfigChanges> apply_llm_config_set(const base::Json& arguments) {
    LlmConfigChanges changes;
    QM_TRY(read_provider(arguments, config::parse_llm_provider, changes.provider));
    QM_TRY(read_bool(arguments, "enabled", changes.enabled));
    QM_TRY(read_bool(arguments, "allow_live_provider", changes.allow_live_provider));
    QM_TRY(read_bool(arguments, "enable_write_tools", changes.enable_write_tools));
    QM_TRY(read_text(arguments, "model_id", changes.model_id));
    QM_TRY(read_text(arguments, "codex_model", changes.codex_model));
    QM_TRY(read_text(arguments, "claude_model", changes.claude_model));
    QM_TRY(read_text(arguments, "openrouter_api_key_env", changes.openrouter_api_key_env));
    QM_TRY(read_text(arguments, "openrouter_endpoint_url", changes.openrouter_endpoint_url));
    return changes;
}

// Works like the reader above, with the numeric members read as unsigned 64-bit values. The order
// of the reads decides which fault is reported when there are several.
base::Result<SemanticConfigChanges> apply_semantic_config_set(const base::Json& arguments) {
    SemanticConfigChanges changes;
    QM_TRY(read_provider(arguments, config::parse_semantic_provider, changes.provider));
    QM_TRY(read_bool(arguments, "enabled", changes.enabled));
    QM_TRY(read_bool(arguments, "allow_live_provider", changes.allow_live_provider));
    QM_TRY(read_text(arguments, "model_id", changes.model_id));
    QM_TRY(read_u64(arguments, "dimensions", changes.dimensions));
    QM_TRY(read_text(arguments, "endpoint_url", changes.endpoint_url));
    QM_TRY(read_text(arguments, "api_key_env", changes.api_key_env));
    QM_TRY(read_u64(arguments, "timeout_seconds", changes.timeout_seconds));
    QM_TRY(read_u64(arguments, "session_token_ceiling", changes.session_token_ceiling));
    return changes;
}

// Names the first gated member in this order, so a set holding both OpenRouter members reports the
// key variable. Whether write tools are on is not looked at here; that is for the caller to
// combine with the answer.
std::optional<std::string_view> write_gated_change(const LlmConfigChanges& changes) {
    // Only turning write tools on is gated. Unset and false both compare unequal to true, so
    // switching them off passes.
    if (changes.enable_write_tools == true) return "enable_write_tools";
    if (changes.openrouter_api_key_env) return "openrouter_api_key_env";
    if (changes.openrouter_endpoint_url) return "openrouter_endpoint_url";
    return std::nullopt;
}

// For these two members being given is enough, whatever the value; changes to the provider, the
// model or the limits are not gated.
std::optional<std::string_view> write_gated_change(const SemanticConfigChanges& changes) {
    if (changes.endpoint_url) return "endpoint_url";
    if (changes.api_key_env) return "api_key_env";
    return std::nullopt;
}

// `name` is meant to be what `write_gated_change` returned: "endpoint_url" gives a refusal that
// begins "endpoint_url is disabled by MCP tool policy".
std::string write_gated_refusal(std::string_view name) {
    return fmt::format("{} is disabled by MCP tool policy while write tools are off; use `quillmark config`", name);
}

} // namespace quillmark::mcp::tools::settings
