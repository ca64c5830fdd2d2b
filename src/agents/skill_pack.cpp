// Fingerprints, the drift check and the staged swap of the skill pack directory.
#include "agents/skill_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "agents/assets.h"
#include "base/errors/os_error.h"
#include "base/files/atomic_file.h"
#include "base/ids/hash.h"
#include "base/text/path_display.h"
#include "config/paths/text_file.h"

namespace quillmark::agents {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackName = "quillmark-workflow";


base::Result<void> make_directory(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0) return base::os_error(errno).context(fmt::format("mkdir {}", base::display_path(dir)));
    return base::ok();
}

base::Result<void> rename_path(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return base::os_error(errno);
    return base::ok();
}

// Builds the complete pack in a directory of its own, so that swap_in has only renames left to do
// and a failed write never touches the installed copy.
base::Result<void> stage_pack(const fs::path& staging) {
    // The name carries the process id, so whatever is here was left by an earlier run with the
    // same id. It has to go first because mkdir fails on an existing path.
    if (occupied(staging))
        QM_TRY(remove_tree(staging).context(fmt::format("clear stale staging {}", base::display_path(staging))));
    QM_TRY(make_directory(staging));
    // Both writes run inside a lambda so that an early return from either one still reaches the
    // cleanup below instead of leaving the function.
    auto written = [&]() -> base::Result<void> {
        fs::path skill = staging / "SKILL.md";
        QM_TRY(base::write_file_atomic(skill, skill_md()).context(fmt::format("write {}", base::display_path(skill))));
        QM_TRY(base::write_file_atomic(staging / ".fingerprint", skill_fingerprint())
                   .context(fmt::format("write fingerprint in {}", base::display_path(staging))));
        return base::ok();
    }();
    if (!written.ok()) (void)remove_tree(staging);
    return written;
}

// Moves the old pack aside before moving the new one in, because rename cannot replace a directory
// that has content. Between the two renames there is briefly no pack at the final path.
base::Result<void> swap_in(const fs::path& base, const fs::path& pack, const fs::path& staging) {
    const fs::path backup = base / fmt::format(".{}.bak-{}", kPackName, ::getpid());
    bool backed_up = false;
    if (occupied(pack)) {
        if (occupied(backup)) QM_TRY(remove_tree(backup).context(fmt::format("clear stale backup {}", base::display_path(backup))));
        QM_TRY(rename_path(pack, backup).context(fmt::format("back up existing {} -> {}", base::display_path(pack), base::display_path(backup))));
        backed_up = true;
    }
    if (auto swapped = rename_path(staging, pack); !swapped.ok()) {
        // The old pack goes back to its place if there was one. The results of this and of the
        // cleanup are dropped so that the caller sees the error of the swap itself.
        if (backed_up) (void)rename_path(backup, pack);
        (void)remove_tree(staging);
        return std::move(swapped).take_error().context(fmt::format("swap staged pack into {}", base::display_path(pack)));
    }
    // The new pack is already in place here, so a backup that cannot be deleted does not turn the
    // install into a failure.
    if (backed_up) (void)remove_tree(backup);
    return base::ok();
}

base::Result<void> install_one(const fs::path& root, const fs::path& base, const fs::path& pack) {
    // The check comes before the directories are made, so that nothing is created for a base that
    // is refused.
    QM_TRY(ensure_within(root, base));
    QM_TRY(make_directories(base));
    // Staging sits in the same base directory as the pack because rename works only within one
    // file system.
    const fs::path staging = base / fmt::format(".{}.tmp-{}", kPackName, ::getpid());
    QM_TRY(stage_pack(staging));
    return swap_in(base, pack, staging);
}

} // namespace

std::string skill_fingerprint_of(std::string_view document) {
    base::Blake3Hasher hasher;
    hasher.update("SKILL.md");
    // The length is given explicitly because a view made from the literal alone would stop at the
    // zero byte and be empty, and the separator would be lost from the hash.
    hasher.update(std::string_view("\0", 1));
    hasher.update(document);
    hasher.update(std::string_view("\0", 1));
    return hasher.hex();
}

std::string skill_fingerprint() { return skill_fingerprint_of(skill_md()); }

std::optional<std::string> installed_skill_fingerprint(const fs::path& pack_dir) {
    // Any bytes are hashed as they are; only the size is bounded.
    auto text = [&]() -> std::optional<std::string> {
        std::error_code ec;
        fs::path file = pack_dir / "SKILL.md";
        if (!fs::is_regular_file(file, ec)) return std::nullopt;
        auto size = fs::file_size(file, ec);
        // The size is checked before reading so that an oversized file is not loaded. Like an
        // absent or unreadable one, it yields no fingerprint.
        if (ec || size > kMaxAgentFileBytes) return std::nullopt;
        auto bytes = config::read_file_bytes(file);
        if (!bytes.ok()) return std::nullopt;
        return std::move(bytes).value();
    }();
    if (!text) return std::nullopt;
    return skill_fingerprint_of(*text);
}

SkillPackStatus check_skill_pack(const fs::path& root) {
    const std::string embedded = skill_fingerprint();
    auto claude = installed_skill_fingerprint(root / kClaudeSkillsBase / kPackName);
    auto codex = installed_skill_fingerprint(root / kCodexSkillsBase / kPackName);
    // Missing takes precedence: with one copy absent and the other changed, the answer is Missing,
    // not Drifted.
    if (!claude || !codex) return SkillPackStatus::Missing;
    if (*claude != embedded || *codex != embedded) return SkillPackStatus::Drifted;
    return SkillPackStatus::Current;
}

base::Result<bool> install_skill_pack(const fs::path& root, const std::vector<std::string>& bases) {
    const std::string embedded = skill_fingerprint();
    bool wrote = false;
    for (const auto& relative : bases) {
        const fs::path base = root / relative;
        const fs::path pack = base / kPackName;
        // An empty optional never equals a string, so a pack without a usable SKILL.md is
        // installed too. Only that document is compared; a change to .fingerprint alone does not
        // cause a reinstall.
        if (installed_skill_fingerprint(pack) == embedded) continue;
        // The first failure ends the loop. Bases handled before it keep their new pack, and the
        // caller gets the error instead of a flag.
        QM_TRY(install_one(root, base, pack).context(fmt::format("install skill pack into {}", base::display_path(pack))));
        wrote = true;
    }
    return wrote;
}

} // namespace quillmark::agents
