// Store initialisation, the --force guard and the ignore file.
#include "agents/store_init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "agents/assets.h"
#include "base/errors/os_error.h"
#include "base/files/atomic_file.h"
#include "base/files/fd.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "config/jail/jail.h"
#include "config/mcp_config/config_example.h"
#include "config/store/store_paths.h"
#include "storage/schema/current_index.h"

namespace quillmark::agents {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quillmark::install";


// Replaces the first occurrence only. When the passage is not found the text comes back unchanged
// and no error is raised, so callers cannot tell the two cases apart.
std::string replaced_once(std::string text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Written once and never over anything: a dangling link or a file created meanwhile counts
// as existing.
base::Result<void> write_template(const fs::path& path, std::string_view text) {
    // The caller looks for an existing file before this call. O_EXCL covers the time in between: a
    // file that appears meanwhile makes the open fail with an error and keeps its content.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return base::os_error(errno).context(fmt::format("write {}", base::display_path(path)));
    return base::write_all(fd.get(), text).with_context([&] { return fmt::format("write {}", base::display_path(path)); });
}

// The connection is not handed on; what counts is that the index could be opened. The file name
// must stay the same as the one guard_force looks for when it decides whether a directory is a
// store.
base::Result<void> initialise_database(const fs::path& store_dir) {
    fs::path database = store_dir / "quillmark.db";
    auto conn = storage::schema::open_current_index(database, fmt::format("open database {}", base::display_path(database)));
    if (!conn.ok()) return std::move(conn).take_error().context("initialise quillmark.db");
    return base::ok();
}

// The commented template unless the root holds a quillmark.yaml (or anything by that name);
// true when written.
base::Result<bool> write_config_template(const fs::path& root) {
    fs::path yaml = root / "quillmark.yaml";
    if (occupied(yaml)) {
        base::log::debug(kTarget, "quillmark.yaml already exists; leaving untouched", {{"path", base::display_path(yaml)}});
        return false;
    }
    QM_TRY(write_template(yaml, template_with_bindings(binding_urls(root), bound_tools(root))));
    return true;
}

// The configuration comes last because it lies in the project root, outside the store directory
// that is removed after a failure. If the database or the ignore file fails, no quillmark.yaml has
// been written yet.
base::Result<void> initialise(const fs::path& root, const fs::path& store_dir) {
    QM_TRY(initialise_database(store_dir));
    QM_TRY(write_gitignore(store_dir));
    QM_TRY(write_config_template(root));
    return base::ok();
}

// Initialises the existing, empty store directory; a failure leaves no store behind.
base::Result<StoreInitOutcome> initialise_or_remove(const fs::path& root, const fs::path& store_dir) {
    auto done = initialise(root, store_dir);
    if (!done.ok()) {
        // A failed cleanup is only logged; the caller still receives the error that stopped the
        // initialisation, which is the one that explains what went wrong.
        if (auto removed = remove_tree(store_dir); !removed.ok())
            base::log::warn(kTarget,
                            "install failed and cleanup of partial .kest/quillmark/ also failed; manual rm -rf may be "
                            "required",
                            {{"quillmark_dir", base::display_path(store_dir)}, {"error", removed.error().message()}});
        return std::move(done).take_error();
    }
    base::log::info(kTarget, "quillmark install complete", {{"quillmark_dir", base::display_path(store_dir)}});
    // The two wrote flags keep their default of false, although both files may just have been
    // written: they report only on additions to a store that already existed.
    return StoreInitOutcome{StoreInitResult::Initialised, store_dir};
}

// Decides whether the store directory may be deleted and changes nothing itself. It must succeed
// before remove_tree runs on that path. The tests go from the kind of path, through its position
// relative to the project, to its content.
base::Result<void> guard_force(const fs::path& root, const fs::path& store_dir) {
    if (!is_directory_following(store_dir))
        return base::Error(fmt::format(
            "--force can only overwrite an existing .kest/quillmark/ directory; found non-directory at {}.",
            base::display_path(store_dir)));
    // Both paths are resolved first so that links or differing spellings do not mislead the
    // containment tests below.
    std::string store = canonical_or_given(store_dir).string();
    std::string project = canonical_or_given(root).string();
    // The arguments are the container and then the path inside it, so this asks whether the
    // project lies within the store. For a project at /w/app, a store at /w is refused here, one
    // at /w/other by the next test, and /w/app/.kest/quillmark passes both.
    if (config::jail::lies_within(store, project))
        return base::Error(fmt::format("--force refuses to delete {}: the configured store_dir is the project root or "
                                       "an ancestor of it. Fix [quillmark].store_dir in kest.toml.",
                                       base::display_path(store_dir)));
    // Nothing outside the project is deleted on its say-so.
    if (!config::jail::lies_within(project, store))
        return base::Error(fmt::format("--force refuses to delete {}: it lies outside the project root {}. Remove it "
                                       "manually if you intend to wipe it.",
                                       base::display_path(store_dir), base::display_path(root)));
    // The default location is accepted without a database, so a store that lost its index or was
    // never finished can still be recreated. Any other directory, say docs inside the project,
    // must hold a regular quillmark.db.
    bool is_default = fs::path(store) == fs::path(project) / ".kest" / "quillmark";
    if (!is_default && !is_regular_following(store_dir / "quillmark.db"))
        return base::Error(fmt::format("--force refuses to delete {}: it does not look like a Quillmark store (no "
                                       "quillmark.db, and not the default .kest/quillmark path). Remove it manually if "
                                       "you intend to wipe it.",
                                       base::display_path(store_dir)));
    return base::ok();
}

} // namespace

base::Result<void> write_gitignore(const fs::path& store_dir) {
    // The directory is created when needed, so this also works before the store exists.
    QM_TRY(make_directories(store_dir));
    return replace_file(store_dir / ".gitignore", store_gitignore());
}

GitignoreState store_gitignore_state(const fs::path& store_dir) {
    fs::path file = store_dir / ".gitignore";
    struct stat st {};
    // Only a file that does not exist is Missing. After any other stat failure the read below is
    // still tried, and if that fails as well the answer is Stale.
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return GitignoreState::Missing;
    auto text = read_agent_file(file);
    if (!text.ok()) return GitignoreState::Stale;
    return *text == store_gitignore() ? GitignoreState::Current : GitignoreState::Stale;
}

std::string template_with_bindings(const BindingUrls& urls, const BoundTools& tools) {
    std::string text(config::config_example_template());
    // The passage searched for must match the template byte for byte, including indentation and
    // the default address. If the template changes and this text does not, the binding is silently
    // left out of the result.
    if (tools.brindlet)
        text = replaced_once(std::move(text), "  brindlet:\n    enabled: false\n    base_url: http://127.0.0.1:8766\n",
                             fmt::format("  brindlet:\n    enabled: true\n    base_url: {}\n", urls.brindlet_url));
    // The http section is enabled whichever tools are bound; a bound tarnwick only adds the
    // tarnwick_taint_write line to it.
    return replaced_once(std::move(text), "  http:\n    enabled: false\n",
                         tools.tarnwick ? "  http:\n    enabled: true\n    tarnwick_taint_write: true\n"
                                        : "  http:\n    enabled: true\n");
}

base::Result<StoreInitOutcome> initialise_store(const fs::path& root, bool force) {
    fs::path store_dir = QM_TRY(config::store::resolve_store_dir_checked(root));
    // A store named inside the project must not lead out of it through a link; one configured
    // elsewhere by an absolute path is where the user put it.
    if (config::jail::lies_within(root.string(), store_dir.lexically_normal().string()))
        QM_TRY(ensure_within(root, store_dir));
    struct stat st {};
    // stat follows links, so a link to an existing directory counts as an existing store, while a
    // dangling link takes the creation path. Any failure of stat is treated as absence.
    if (::stat(store_dir.c_str(), &st) != 0) {
        QM_TRY(make_directories(store_dir));
        return initialise_or_remove(root, store_dir);
    }
    // This comes before the directory test below, so with force a plain file at the path is
    // reported by guard_force, in its own words.
    if (force) {
        // The order is fixed: the guard has to pass before anything is deleted, and the directory
        // must exist again, empty, before initialise_or_remove fills it.
        QM_TRY(guard_force(root, store_dir));
        QM_TRY(remove_tree(store_dir).context(fmt::format("remove existing {}", base::display_path(store_dir))));
        QM_TRY(make_directories(store_dir));
        return initialise_or_remove(root, store_dir);
    }
    if (!S_ISDIR(st.st_mode))
        return base::Error(fmt::format("found a non-directory at {}; expected an initialised .kest/quillmark/ "
                                       "directory. Remove it (or pass --force) and re-run.",
                                       base::display_path(store_dir)));
    // A store made by hand (to run analyze first) gets the ignore file that keeps its index out
    // of commits, and the commented configuration before the bindings write their values into a
    // file that would otherwise have no comments at all.
    const bool wrote_gitignore = store_gitignore_state(store_dir) != GitignoreState::Current;
    // The whole file is replaced, so lines a user added to the store's ignore file make it stale
    // and are lost here.
    if (wrote_gitignore) QM_TRY(write_gitignore(store_dir));
    // False means that something named quillmark.yaml was already there and was left as it is; a
    // failed write returns an error instead.
    const bool wrote_config = QM_TRY(write_config_template(root));
    // The database of an existing store is neither opened nor checked on this path.
    return StoreInitOutcome{StoreInitResult::AlreadyInitialised, store_dir, wrote_gitignore, wrote_config};
}

} // namespace quillmark::agents
