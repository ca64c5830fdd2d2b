/*
 * Gathers the facts a doctor run reports on, from the index schema and the serve endpoint to git
 * tracking and the LLM configuration. Each probe takes the project root and reads the disk, the
 * environment or git's answer afresh; no result is kept here, so a probe called again after a
 * repair sees its effect. The label functions turn an asset's status into report wording,
 * run_repair pairs a repair with a second inspection, and repair_text words the outcome. Failures
 * come back as values: a status, an empty optional, a text or an error result.
 */
#include "agents/doctor/doctor_probes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "agents/assets.h"
#include "agents/store_init.h"
#include "base/json/json.h"
#include "base/process/process.h"
#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "config/git/git_command.h"
#include "config/mcp_config/mcp_config.h"
#include "config/mcp_config/mcp_config_load.h"
#include "config/jail/jail.h"
#include "config/store/store_paths.h"
#include "config/providers/llm_config.h"
#include "config/providers/llm_posture.h"
#include "config/ports/port_file.h"
#include "federation/vosel/vosel_client.h"
#include "storage/schema/migrations.h"
#include "storage/schema/user_version.h"
#include "storage/sqlite/errors.h"
#include "storage/sqlite/inspection_open.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::agents::doctor {
namespace fs = std::filesystem;

namespace {

// Missing stands for any failed stat, and Other for whatever exists without being a regular file,
// such as a directory or a FIFO.
enum class FileKind { Missing, Regular, Other };

// stat follows symlinks, so a link to a regular file counts as Regular and a dangling link as
// Missing.
FileKind file_kind(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileKind::Missing;
    return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other;
}

// Read-only, never created, never left waiting long on a writer's lock, and leaving no WAL
// files behind.
base::Result<storage::Connection> open_index(const fs::path& db) {
    // Only Other is refused here; both callers have already answered for a missing file.
    if (file_kind(db) == FileKind::Other) return base::Error("not a regular file");
    auto conn = storage::open_for_inspection(db);
    if (!conn.ok()) return conn;
    (void)conn->execute_batch("PRAGMA busy_timeout = 1000");
    return conn;
}

// The path below the root, or nothing when it does not lie under it.
std::optional<fs::path> relative_to_root(const fs::path& root, const fs::path& path) {
    // Root and target directory go through the same canonicalisation, so a root reached through a
    // symlink still matches paths given by their real location.
    std::string r = canonical_or_given(root).string();
    fs::path whole = path.is_absolute() ? path : root / path;
    // The file itself may not exist: canonicalise its directory.
    fs::path dir = canonical_or_given(whole.parent_path()) / whole.filename();
    if (!config::jail::lies_within(r, dir.string())) return std::nullopt;
    // A purely lexical step is enough once containment is established: root /srv/app and file
    // /srv/app/store/quillmark.db give store/quillmark.db, the form the git commands below are
    // given.
    return dir.lexically_relative(r);
}

// Neither command prints more than the paths it names.
constexpr std::size_t kGitOutputBytes = 64 * 1024;

} // namespace

namespace {

// A failed read says which permission this user lacks when that is the cause, so that the
// advice to remove a corrupt index is not taken for one that is only out of reach.
SchemaUnreadable unreadable(const fs::path& db, std::string message) {
    auto missing = storage::missing_index_permission(db);
    if (missing) message += fmt::format(" (this user lacks {})", *missing);
    // The flag is set exactly when the suffix was added, so a caller can tell a permission problem
    // from a damaged file without reading the text.
    return SchemaUnreadable{std::move(message), missing.has_value()};
}

} // namespace

// Each step relies on the one before: the file exists, it opens, its version is not too new, and
// its version is one the plain read accepts. The first step that fails decides the result.
SchemaProbe probe_index_schema(const fs::path& root) {
    fs::path db = config::store::database_path(root);
    if (file_kind(db) == FileKind::Missing) return SchemaAbsent{};
    auto conn = open_index(db);
    if (!conn.ok()) return unreadable(db, conn.error().message());
    using S = storage::StorageError;
    // The checked read goes first because its error is where a version from a newer build is
    // recognised; the plain read further down then separates an unmigrated file from a ready one.
    auto checked = storage::schema::read_user_version_checked(*conn);
    if (!checked.ok()) {
        // find returns null when the error carries no StorageError. That case, like every storage
        // error other than FutureUserVersion, ends as unreadable with the error's own message.
        const S* error = checked.error().find<S>();
        if (error != nullptr)
            if (const auto* newer = error->get<S::FutureUserVersion>())
                return SchemaNewer{newer->found, storage::schema::kSchemaVersion};
        return unreadable(db, checked.error().message());
    }
    auto version = storage::schema::read_user_version(*conn);
    if (!version.ok()) {
        const S* error = version.error().find<S>();
        if (error != nullptr && error->is<S::UnmigratedIndex>()) return SchemaUnmigrated{};
        return unreadable(db, version.error().message());
    }
    return SchemaReady{};
}

// Absence is only a Warning, since installing and analysing will create the index; a file that
// exists but cannot be used is a Problem.
Verdict schema_verdict(const SchemaProbe& probe) {
    using S = CheckStatus;
    if (std::holds_alternative<SchemaAbsent>(probe))
        return {S::Warning, "no index — run `quillmark install` + `quillmark analyze`"};
    if (std::holds_alternative<SchemaReady>(probe))
        return {S::Ok, fmt::format("index DB present and readable (schema v{})", storage::schema::kSchemaVersion)};
    // With found 9 and current 7 the text begins "index schema v9 is newer than this build
    // (current v7)".
    if (const auto* newer = std::get_if<SchemaNewer>(&probe))
        return {S::Problem, fmt::format("index schema v{} is newer than this build (current v{}); the database was "
                                        "written by a newer Quillmark build",
                                        newer->found, newer->current)};
    if (std::holds_alternative<SchemaUnmigrated>(probe))
        return {S::Problem, "index file is present but unmigrated (user_version=0); not a Quillmark index — `serve` "
                            "will refuse it"};
    // std::get is valid here because the four other alternatives have returned above. An
    // alternative added to SchemaProbe needs its own branch before this line, or std::get throws.
    return {S::Problem, fmt::format("index exists but is unreadable: {}", std::get<SchemaUnreadable>(probe).error)};
}

// The variant keeps "none" apart from "unknown": a readable index without alive rows gives the
// number 0, while a missing file, a failed open or a failed query gives text.
std::variant<std::int64_t, std::string> count_alive_sei_bindings(const fs::path& root) {
    fs::path db = config::store::database_path(root);
    if (file_kind(db) == FileKind::Missing) return std::string("quillmark.db is absent or unreadable");
    auto conn = open_index(db);
    if (!conn.ok()) return std::string("quillmark.db is absent or unreadable");
    auto count = conn->query_int64("SELECT COUNT(*) FROM sei_bindings WHERE status = 'alive'");
    if (!count.ok()) return fmt::format("SEI population could not be checked: {}", count.error().message());
    return *count;
}

// The sources are tried in a fixed order and the first that yields a URL wins: environment,
// kest.toml, the published port file, then the caller's configured URL. The source string travels
// with the URL so that reports can say where it came from.
ServeEndpoint locate_serve_endpoint(const std::optional<std::string>& configured_url, const fs::path& root) {
    // A variable that is unset, not valid UTF-8 or only whitespace is passed over, and the search
    // goes on to kest.toml.
    if (const char* env = std::getenv("KEST_QUILLMARK_URL"); env != nullptr && base::utf8::is_valid(env)) {
        std::string_view trimmed = base::trim_unicode_whitespace(env);
        if (!trimmed.empty()) return {std::string(trimmed), "env:KEST_QUILLMARK_URL"};
    }
    if (auto url = config::store::sibling_url(root, "quillmark")) return {*url, "kest.toml"};
    if (auto port = config::read_port_file(root))
        return {fmt::format("http://127.0.0.1:{}", *port), std::string(kPortFileSource)};
    if (configured_url && !base::trim_unicode_whitespace(*configured_url).empty())
        return {*configured_url, "config"};
    // The default endpoint has no URL and the source "none".
    return {};
}

bool probe_health(std::string_view url) { return federation::vosel::is_healthy(url, kHealthTimeout); }

// `ls-files --error-unmatch` exits with an error for a path git does not track, so the outcome of
// the run is the answer and its output is not read. The `--` keeps the path from being taken for
// an option.
bool git_is_tracked(const fs::path& root) {
    auto relative = relative_to_root(root, config::store::database_path(root));
    // A database outside the root has no path to ask this repository about and counts as
    // untracked.
    if (!relative) return false;
    const std::string path = relative->string();
    auto run = config::git::git_text(config::git::git_command(root, {"ls-files", "--error-unmatch", "--", path}),
                                     kGitOutputBytes, kGitTimeout);
    // A git command that could not be run also gives false, so callers cannot tell that from an
    // untracked file.
    return run.ok() && run->ok;
}

// `--cached` removes the entries from git's index and leaves the files on disk. `--ignore-unmatch`
// lets the command succeed when some of the three files, often the WAL and shared-memory ones, are
// not tracked.
base::Result<void> git_rm_cached_db(const fs::path& root) {
    // Unlike git_is_tracked, which answers false, a store outside the root is an error here, since
    // the requested removal cannot be carried out.
    auto store = relative_to_root(root, config::store::resolve_store_dir(root) / "quillmark.db");
    if (!store) return base::Error("store dir is outside the project root; cannot git rm --cached");
    fs::path dir = store->parent_path();
    const std::string db = (dir / "quillmark.db").string(), wal = (dir / "quillmark.db-wal").string(),
                      shm = (dir / "quillmark.db-shm").string();
    auto text = config::git::git_text(
        config::git::git_command(root, {"rm", "--cached", "-q", "--ignore-unmatch", "--", db, wal, shm}), kGitOutputBytes,
        kGitTimeout);
    // The outcomes are told apart in order: git could not be run, it timed out, it left no exit
    // status, it exited unsuccessfully. The status is dereferenced only after the test that it is
    // set.
    if (!text.ok()) return std::move(text).take_error().context("run git rm --cached");
    const config::git::GitRun& run = text->run;
    if (run.timed_out) return base::Error("git rm --cached timed out");
    if (!run.status) return base::Error("git rm --cached " + config::git::git_run_failure(run, kGitTimeout, text->over));
    if (!run.success) return base::Error(fmt::format("git rm --cached exited with {}", run.status->to_string()));
    return base::ok();
}

GitignoreState gitignore_state(const fs::path& root) {
    fs::path store = config::store::resolve_store_dir(root);
    // Without a store directory there is nothing to ignore. Answering Current also keeps a --fix
    // run from attempting a rewrite there.
    if (!is_directory_following(store)) return GitignoreState::Current;
    return store_gitignore_state(store);
}

base::Result<void> rewrite_store_gitignore(const fs::path& root) {
    // The resolved directory may lie elsewhere or be a symlink leading out of the project;
    // comparing canonical paths catches both before anything is written.
    fs::path store = config::store::resolve_store_dir(root);
    // The doctor writes only inside the project it was pointed at.
    if (!config::jail::lies_within(canonical_or_given(root).string(), canonical_or_given(store).string()))
        return base::Error(fmt::format("refusing to write {}: the store directory lies outside the project root {}",
                                       base::display_path(store / ".gitignore"), base::display_path(root)));
    return write_gitignore(store);
}

// An unreadable file and one that does not parse both give nullopt, which is why callers word the
// two cases together as "absent or unparseable".
std::optional<config::yaml::Node> load_config_value(const fs::path& root) {
    auto text = read_agent_file(root / "quillmark.yaml");
    if (!text.ok()) return std::nullopt;
    auto document = config::yaml::parse_document(*text);
    if (!document.ok()) return std::nullopt;
    return std::move(*document);
}

LiveProviderReport check_live_provider(const fs::path& root) {
    fs::path path = root / "quillmark.yaml";
    config::McpConfig cfg;
    struct stat st {};
    // Without a quillmark.yaml the default-constructed configuration is judged instead, so a
    // missing file is not an error in itself.
    if (::stat(path.c_str(), &st) == 0) {
        auto loaded = config::load_mcp_config(path);
        if (!loaded.ok()) return {false, fmt::format("quillmark.yaml: {}", loaded.error().message()), {}};
        cfg = std::move(*loaded);
    }
    // Warnings accompany only the two successful reports below; the failing returns carry an empty
    // list.
    std::vector<std::string> warnings = config::llm_config_warnings(cfg);
    std::string_view provider = config::canonical_name(cfg.llm.provider);
    auto live = config::llm_live_status(cfg.llm);
    if (!live.ok())
        return {false, fmt::format("live provider selected but unusable: {}", live.error().message()), {}};
    // Not being live is a valid state and keeps ok true; only a selected provider that cannot be
    // used is a failure.
    if (!live->is_live())
        return {true, fmt::format("LLM not live (provider={}); entity_summary_get is cache-only", provider), warnings};
    return {true, fmt::format("LLM live: provider={}, model={}", provider, config::effective_model_label(cfg)),
            warnings};
}

std::vector<InstructionBlockStatus> instruction_block_states(const fs::path& root) {
    return {inspect_instruction_block(root / "CLAUDE.md"), inspect_instruction_block(root / "AGENTS.md")};
}

// The list runs from worst to least bad and the outer loop walks it, so the order of the files
// does not matter: {Missing, Malformed} gives Malformed. An empty list gives Present.
InstructionBlockStatus worst_block_state(const std::vector<InstructionBlockStatus>& states) {
    using B = InstructionBlockStatus;
    for (B worst : {B::Malformed, B::Drifted, B::Duplicated, B::Missing})
        for (B state : states)
            if (state == worst) return worst;
    return B::Present;
}

std::string join_paths(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& path : paths) {
        if (!out.empty()) out += ", ";
        out += base::display_path(path);
    }
    return out;
}

// Every status but Drifted gets the second wording, Current included, so callers must handle a
// current pack before asking for a label.
std::string_view skill_pack_label(SkillPackStatus status) {
    return status == SkillPackStatus::Drifted ? "drifted from the bundled copy" : "missing or incomplete";
}

// Meant for Stale and Missing only; hook_state_finding returns earlier for Present and
// Unparseable.
std::string_view hook_label(HookStatus status) {
    return status == HookStatus::Stale ? "SessionStart hook stale (wrong project or old form)"
                                       : "SessionStart hook missing";
}

// Present, Unparseable and UnrecognizedCommand must be handled before this call, as any status but
// Stale is worded as a missing entry.
std::string_view mcp_label(McpJsonStatus status) {
    return status == McpJsonStatus::Stale ? ".mcp.json quillmark entry is stale or not runtime-discovered"
                                          : ".mcp.json has no quillmark serve entry";
}

// The command is looked up again from the root, so the text shows what is registered at this
// moment, or "<unknown>" when none is found.
std::string unrecognized_command_text(const fs::path& root) {
    auto command = registered_mcp_command(root);
    return fmt::format(".mcp.json quillmark entry uses an unrecognized command {} (not the quillmark executable); "
                       "doctor will not auto-replace it",
                       base::debug_quote(command.value_or("<unknown>")));
}

// Unlike the other labels this one also covers the healthy state, because instructions_finding
// uses it as the healthy message.
std::string_view block_label(InstructionBlockStatus status) {
    switch (status) {
    case InstructionBlockStatus::Missing: return "agent-orientation block missing from CLAUDE.md / AGENTS.md";
    case InstructionBlockStatus::Drifted: return "agent-orientation block drifted from the bundled copy";
    case InstructionBlockStatus::Malformed: return "agent-orientation block malformed (dangling quillmark marker)";
    case InstructionBlockStatus::Duplicated: return "agent-orientation block duplicated (stale split-brain copy)";
    case InstructionBlockStatus::Present: break;
    }
    return "agent-orientation block present in CLAUDE.md + AGENTS.md";
}

std::string_view gitignore_label(GitignoreState state) {
    return state == GitignoreState::Missing ? "quillmark .gitignore is missing"
                                            : "quillmark .gitignore is stale (does not match the current template)";
}

RepairOutcome run_repair(const std::function<base::Result<void>()>& repair, const std::function<bool()>& clean) {
    auto done = repair();
    if (!done.ok()) return {RepairResult::Failed, done.error().message()};
    // A repair that reports success still has to convince the second inspection; otherwise the
    // result is NotConverged, with no error text.
    return {clean() ? RepairResult::Fixed : RepairResult::NotConverged, {}};
}

// Subject "skill pack missing or incomplete", joint "; " and error "disk full" give "skill pack
// missing or incomplete; repair failed: disk full". The fixed text is used only for Fixed.
std::string repair_text(const RepairOutcome& outcome, std::string_view subject, std::string_view joint,
                        std::string_view fixed_text) {
    switch (outcome.result) {
    case RepairResult::Failed: return fmt::format("{}{}repair failed: {}", subject, joint, outcome.error);
    case RepairResult::NotConverged: return fmt::format("{}{}repair did not converge", subject, joint);
    case RepairResult::Fixed: break;
    }
    return fmt::format("{}{}{}", subject, joint, fixed_text);
}

} // namespace quillmark::agents::doctor
