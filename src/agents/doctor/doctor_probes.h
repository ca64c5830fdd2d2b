// What the doctor inspects beyond the asset checks (the index database's schema, the published
// serve endpoint, the git tracking of the index, the store's ignore file, the LLM posture),
// the labels both of its reports give each asset's verdict, and the one repair driver: repair,
// re-inspect once, and say how it went.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/registration/hook_settings.h"
#include "agents/instructions/instruction_blocks.h"
#include "agents/registration/mcp_registration.h"
#include "agents/skill_pack.h"
#include "agents/store_init.h"
#include "base/errors/result.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::agents::doctor {

inline constexpr std::chrono::milliseconds kHealthTimeout{250};
inline constexpr std::chrono::seconds kGitTimeout{10};
// The operator documentation page of the OpenRouter provider.
inline constexpr std::string_view kOpenRouterDocsUrl = "https://quillmark.dev/docs/llm/openrouter";

enum class CheckStatus { Ok, Warning, Problem, Fixed };

// ---- the index database ----
struct SchemaAbsent {};
struct SchemaUnreadable {
    std::string error;
    bool permission = false; // this user's permissions are the cause; nothing is corrupt
};
struct SchemaNewer {
    std::uint32_t found = 0;
    std::uint32_t current = 0;
};
struct SchemaUnmigrated {};
struct SchemaReady {};
using SchemaProbe = std::variant<SchemaAbsent, SchemaUnreadable, SchemaNewer, SchemaUnmigrated, SchemaReady>;

// Opens the index read-only and never creates it; a file that is not a regular one (a FIFO
// would block the open) is unreadable unopened.
SchemaProbe probe_index_schema(const std::filesystem::path& root);
struct Verdict {
    CheckStatus status = CheckStatus::Ok;
    std::string message;
};
// The probe's status and the text report's wording (the JSON form words Ready and Unmigrated
// more fully).
Verdict schema_verdict(const SchemaProbe& probe);
// The alive SEI bindings, or the warning text when they cannot be counted.
std::variant<std::int64_t, std::string> count_alive_sei_bindings(const std::filesystem::path& root);

// ---- the serve endpoint ----
struct ServeEndpoint {
    std::optional<std::string> url;
    std::string source = "none";
};
inline constexpr std::string_view kPortFileSource = ".kest/quillmark/ephemeral.port";
ServeEndpoint locate_serve_endpoint(const std::optional<std::string>& configured_url, const std::filesystem::path& root);
// GET {url}/health answers 2xx within 250 ms.
bool probe_health(std::string_view url);

// ---- git ----
bool git_is_tracked(const std::filesystem::path& root);
base::Result<void> git_rm_cached_db(const std::filesystem::path& root);

// ---- the store's ignore file ----
GitignoreState gitignore_state(const std::filesystem::path& root);
// write_gitignore on the resolved store directory, refused when it lies outside the root.
base::Result<void> rewrite_store_gitignore(const std::filesystem::path& root);

// ---- quillmark.yaml and the LLM posture ----
std::optional<config::yaml::Node> load_config_value(const std::filesystem::path& root);
struct LiveProviderReport {
    bool ok = true;
    std::string message;
    std::vector<std::string> warnings;
};
LiveProviderReport check_live_provider(const std::filesystem::path& root);

// ---- instruction blocks ----
std::vector<InstructionBlockStatus> instruction_block_states(const std::filesystem::path& root);
InstructionBlockStatus worst_block_state(const std::vector<InstructionBlockStatus>& states);
std::string join_paths(const std::vector<std::filesystem::path>& paths);

// ---- texts shared by both reports ----
inline constexpr std::string_view kSkillPackCurrent = "skill pack up to date (.claude + .agents)";
inline constexpr std::string_view kHookPresent = "SessionStart hook present (.claude/settings.json)";
inline constexpr std::string_view kMcpPresent = ".mcp.json quillmark serve entry present";
inline constexpr std::string_view kBindingsCurrent =
    "three-way integration bindings present (Quillmark + Brindlet + Tarnwick)";
inline constexpr std::string_view kDbNotTracked = "runtime quillmark.db is not git-tracked";
inline constexpr std::string_view kGitignoreCurrent = "quillmark .gitignore matches the current template";
std::string_view skill_pack_label(SkillPackStatus status);
std::string_view hook_label(HookStatus status);
std::string_view mcp_label(McpJsonStatus status);
// The text for an entry whose command is not this program's.
std::string unrecognized_command_text(const std::filesystem::path& root);
std::string_view block_label(InstructionBlockStatus status);
std::string_view gitignore_label(GitignoreState state);
inline constexpr std::string_view kDbTrackedLabel =
    "quillmark.db is git-tracked — it mutates on every analyze/scan, dirtying the work tree and blocking vosel "
    "signing";
inline constexpr std::string_view kBindingsLabel = "three-way integration bindings missing or stale";

// ---- the repair driver ----
enum class RepairResult { Failed, NotConverged, Fixed };
struct RepairOutcome {
    RepairResult result = RepairResult::Fixed;
    std::string error; // Failed: the repair error's own message
};
// Runs the repair once; unless it failed, asks `clean` once.
RepairOutcome run_repair(const std::function<base::Result<void>()>& repair, const std::function<bool()>& clean);
// The JSON form joins a repair's outcome to its label with "; " and the text form with " — ".
inline constexpr std::string_view kJsonJoint = "; ";
inline constexpr std::string_view kTextJoint = " — ";
// "{subject}{joint}repair failed: {E}", "{subject}{joint}repair did not converge" or
// "{subject}{joint}{fixed_text}".
std::string repair_text(const RepairOutcome& outcome, std::string_view subject, std::string_view joint,
                        std::string_view fixed_text);

} // namespace quillmark::agents::doctor
