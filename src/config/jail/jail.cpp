// The jail-rooted open and the in-root check.
#include "config/jail/jail.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/text/path_display.h"
#include "base/utf8/utf8.h"
#include "config/paths/safe_open.h"

namespace quillmark::config::jail {
namespace {

// Opens files for reading under a root directory and refuses those that resolve outside it. An
// open first takes a bare reference, then resolves the candidate, compares it with the canonical
// root, and matches the reference's device and inode with what the canonical path names; only then
// is the reference reopened for reading. The walked variant leaves out the path checks and relies
// on how its caller reached the directory. The resolve functions test containment on names alone
// and report JailError instead of IoError.
std::string os_text(int code) { return base::os_error_text(code); }

base::Error io_error(int code, std::string text) { return base::Error::typed(IoError{code, std::move(text)}); }
base::Error io_error(int code) { return io_error(code, os_text(code)); }

// realpath(3): every symbolic link resolved, "." and ".." removed; errno on failure.
bool canonicalize(const std::filesystem::path& path, std::string& out, int& error) {
    // With a null second argument realpath allocates the buffer with malloc, so it has to be
    // released with free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        error = errno;
        return false;
    }
    out = resolved.get();
    return true;
}

constexpr const char* kMismatch = "TOCTOU validation failure: device or inode mismatch";

// The file behind the bare `reference`, opened for reading once it is a regular file or a
// directory; `canonical` names it in the refusals.
base::Result<base::UniqueFd> reopen_checked(int reference, const std::string& canonical) {
    int error = 0;
    base::UniqueFd file = reopen_for_reading(reference, canonical, error);
    if (file.valid()) return file;
    // Given the same code and text as the inode mismatch in verify_in_canonical_root, so that
    // callers see one kind of refusal for a replaced file.
    if (error == ESTALE) return io_error(EACCES, kMismatch);
    if (error == EINVAL)
        return io_error(EINVAL, fmt::format("Not a regular file or directory: {}", base::display_path(canonical)));
    return io_error(error);
}

} // namespace

std::string JailError::message() const {
    switch (kind) {
    case Kind::Escape: return fmt::format("path escape: {} resolves outside the jail root", base::display_path(path));
    case Kind::Canonicalize: return fmt::format("jail canonicalize error: {}", error);
    case Kind::NonUtf8: return fmt::format("path is not valid UTF-8: {}", base::display_path(path));
    }
    return {};
}

bool lies_within(const std::string& root, const std::string& path) {
    // This root already ends in the separator, so the component test below would look one
    // character too far: for "/etc" it would find 'e' instead of a slash and answer false.
    if (root == "/") return !path.empty() && path.front() == '/';
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    // With root "/srv/a", the path "/srv/a/x" passes because a slash follows the prefix, "/srv/ab"
    // fails, and the root itself passes by equal length, which also keeps the index in range.
    return path.size() == root.size() || path[root.size()] == '/';
}

base::Result<base::UniqueFd> jail_open(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    int error = 0;
    // Opened first, as a bare reference, so that the file finally read is the one opened here,
    // and opening it can neither block on a FIFO nor run a device's open.
    base::UniqueFd reference = open_path_reference(candidate, error);
    if (!reference.valid()) return io_error(error);
    return verify_opened(root, candidate, std::move(reference));
}

base::Result<base::UniqueFd> jail_open_canonical(const std::string& canonical_root,
                                                 const std::filesystem::path& candidate, std::string* canonical) {
    int error = 0;
    base::UniqueFd reference = open_path_reference(candidate, error);
    if (!reference.valid()) return io_error(error);
    return verify_in_canonical_root(canonical_root, candidate, std::move(reference), canonical);
}

base::Result<base::UniqueFd> verify_opened(const std::filesystem::path& root, const std::filesystem::path& candidate,
                                     base::UniqueFd reference) {
    int error = 0;
    std::string canonical_root;
    if (!canonicalize(root, canonical_root, error)) return io_error(error);
    return verify_in_canonical_root(canonical_root, candidate, std::move(reference));
}

base::Result<base::UniqueFd> verify_in_canonical_root(const std::string& canonical_root,
                                                      const std::filesystem::path& candidate,
                                                      base::UniqueFd reference, std::string* canonical_out) {
    int error = 0;
    std::string canonical;
    // Resolved after the reference was opened, so the path may by now name another file; the
    // device and inode comparison below catches that.
    if (!canonicalize(candidate, canonical, error)) return io_error(error);
    // The flag set to true in this error tells an escape from a mismatch, as both carry EACCES.
    if (!lies_within(canonical_root, canonical))
        return base::Error::typed(IoError{
            EACCES, fmt::format("Path escape: {} resolves outside jail root", base::display_path(canonical)), true});
    struct stat opened {};
    if (::fstat(reference.get(), &opened) != 0) return io_error(errno);
    struct stat named {};
    if (::stat(canonical.c_str(), &named) != 0) return io_error(errno);
    // An inode number is unique only within its device, so both values have to match.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return io_error(EACCES, kMismatch);
    auto file = reopen_checked(reference.get(), canonical);
    // Moved out last, because the reopen still needs the string for its messages. On failure the
    // caller's string keeps its old value.
    if (file.ok() && canonical_out != nullptr) *canonical_out = std::move(canonical);
    return file;
}

base::Result<base::UniqueFd> jail_open_walked(int dir_fd, const std::string& name, const std::string& canonical) {
    // O_NOFOLLOW covers only the last component, so `name` must be a single one. Combined with
    // O_PATH it does not fail on a symbolic link but yields a reference to the link itself, which
    // leaves the refusal to reopen_checked.
    base::UniqueFd reference(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!reference.valid()) return io_error(errno);
    return reopen_checked(reference.get(), canonical);
}

base::Result<std::string> canonical_root(const std::filesystem::path& root) {
    int error = 0;
    std::string canonical;
    if (!canonicalize(root, canonical, error)) return io_error(error);
    return canonical;
}

base::Result<std::string> resolve_within_root(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    int error = 0;
    std::string canonical_root;
    if (!canonicalize(root, canonical_root, error))
        return base::Error::typed(JailError{JailError::Kind::Canonicalize, {}, error, os_text(error)});
    return resolve_within_canonical_root(canonical_root, candidate);
}

// The answer describes the tree at the time of the call. No descriptor is kept, so it does not tie
// a later open to the same file.
base::Result<std::string> resolve_within_canonical_root(const std::string& canonical_root,
                                                        const std::filesystem::path& candidate) {
    int error = 0;
    std::string canonical;
    if (!canonicalize(candidate, canonical, error))
        return base::Error::typed(JailError{JailError::Kind::Canonicalize, {}, error, os_text(error)});
    if (!lies_within(canonical_root, canonical))
        return base::Error::typed(JailError{JailError::Kind::Escape, canonical, 0, {}});
    // Comes after the containment test, so a path that fails both is reported as an escape.
    if (!base::utf8::is_valid(canonical))
        return base::Error::typed(JailError{JailError::Kind::NonUtf8, canonical, 0, {}});
    return canonical;
}

} // namespace quillmark::config::jail
