// Loading and creating the project instance id.
#include "http/server/instance_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/text/unicode_trim.h"
#include "config/paths/safe_open.h"
#include "config/store/store_paths.h"

namespace quillmark::http {
namespace {

// Gives a store directory one lasting UUID. Loading first tries to read the file, and a file that
// exists must parse: bad content is an error and is not replaced by a new id. Only when the file
// is absent is an id generated, written under a temporary name and linked into place. A start that
// loses the race to link drops its own id and reads the one that won.
constexpr std::size_t kMaxInstanceIdFileBytes = 4096;

constexpr std::string_view kFileName = "instance_id";

// Through a descriptor that refuses a symbolic link, so that a link planted under the id's name
// cannot redirect the permission change onto the file it points to.
base::Result<void> set_private_mode(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a symbolic link fail
    // with ELOOP. The mode is then changed through the descriptor, so it applies to the file that
    // was opened even if the name is replaced meanwhile.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        int err = errno;
        if (err == ELOOP) return base::os_error(err).context(fmt::format("set private mode on {}", path.string()));
        return base::os_error(err).context(fmt::format("stat {}", path.string()));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::os_error(errno).context(fmt::format("stat {}", path.string()));
    if (::fchmod(fd.get(), 0600) != 0)
        return base::os_error(errno).context(fmt::format("set private mode on {}", path.string()));
    return base::ok();
}

base::Result<base::Uuid> parse_instance_id(const std::filesystem::path& path, std::string_view text) {
    auto id = base::Uuid::parse_any_form(base::trim_unicode_whitespace(text));
    if (!id.ok())
        return base::Error(fmt::format("invalid Quillmark instance ID in {}: {}; expected a UUID", path.string(),
                                       id.error().message()));
    // Runs only after the text parsed, so a file that holds no UUID keeps its mode. A failure here
    // fails the whole load.
    QM_TRY(set_private_mode(path));
    return id;
}

// The whole file, or nothing when it does not exist. A FIFO or device there fails at once
// instead of blocking the start, and the read stops past a few KiB (an id is 36 characters).
base::Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
    int error = 0;
    base::UniqueFd reference = config::open_path_reference(path, error);
    if (!reference.valid()) {
        // Absence is a normal result that leads to creation; other errors stop the start.
        if (error == ENOENT) return std::optional<std::string>();
        return base::os_error(error);
    }
    base::UniqueFd fd = config::reopen_for_reading(reference.get(), path, error);
    if (!fd.valid()) return base::os_error(error);
    std::string text;
    if (!base::read_fd(fd.get(), text, error, kMaxInstanceIdFileBytes)) return base::os_error(error);
    return std::optional<std::string>(std::move(text));
}

} // namespace

base::Result<base::Uuid> load_or_create_instance_id(const std::filesystem::path& project_root) {
    std::filesystem::path store = config::store::resolve_store_dir(project_root);
    std::filesystem::path path = store / kFileName;
    auto existing = read_if_present(path);
    if (!existing.ok()) return std::move(existing).take_error().context(fmt::format("read {}", path.string()));
    if (*existing) return parse_instance_id(path, **existing);

    base::Uuid id = QM_TRY(base::Uuid::v4());
    std::string text = id.to_string();
    // The new UUID is part of the name, as in .instance_id.<uuid>.tmp, so racing starts write to
    // different temporaries.
    std::filesystem::path temporary = store / fmt::format(".{}.{}.tmp", kFileName, text);
    base::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return base::os_error(errno).context(fmt::format("create temporary {}", temporary.string()));
    auto discard = [&] { ::unlink(temporary.c_str()); };
    if (auto written = base::write_all(fd.get(), text + "\n"); !written.ok()) {
        discard();
        return std::move(written).take_error().context(fmt::format("write {}", temporary.string()));
    }
    // The content is synced before the final name exists, so a reader of that name does not find a
    // half-written id.
    if (::fsync(fd.get()) != 0) {
        int err = errno;
        discard();
        return base::os_error(err).context(fmt::format("sync {}", temporary.string()));
    }
    fd.reset();

    // link fails with EEXIST when the name is taken, where rename would replace the other start's
    // id.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        if (::unlink(temporary.c_str()) != 0)
            return base::os_error(errno).context(fmt::format("remove {}", temporary.string()));
        // The umask can remove bits at creation, for example 0200 turns 0600 into 0400; this sets
        // the exact mode.
        QM_TRY(set_private_mode(path));
        return id;
    }
    // Saved first, because the unlink in discard may overwrite errno.
    int err = errno;
    discard();
    if (err != EEXIST)
        return base::os_error(err).context(
            fmt::format("publish temporary {} to {}", temporary.string(), path.string()));
    auto winner = read_if_present(path);
    // The winner's file may have been removed again before this read, which is reported as ENOENT
    // rather than by trying to create once more.
    if (!winner.ok() || !*winner) {
        base::Error why = winner.ok() ? base::os_error(ENOENT) : std::move(winner).take_error();
        return std::move(why).context(fmt::format("read concurrently-created {}", path.string()));
    }
    return parse_instance_id(path, **winner);
}

} // namespace quillmark::http
