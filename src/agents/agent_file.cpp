// Reads, path checks and JSON documents shared by the writers of agent files.
#include "agents/agent_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/atomic_file.h"
#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "config/jail/jail.h"
#include "config/paths/safe_open.h"
#include "config/paths/text_file.h"

namespace quillmark::agents {
namespace fs = std::filesystem;

namespace {

// Gives the writers of agent files their reads, checks and replacements. An edit goes from
// read_json_document, which reads through read_agent_file, to json_file_text and then
// replace_file. ensure_within and refuse_symlink change nothing themselves, so a writer has to
// call them and heed their errors before it writes. The functions ending in _following use stat
// and answer for a link's target, while occupied and is_link use lstat and answer for the link
// itself.
base::Error too_large() { return base::Error(fmt::format("file is larger than {} bytes", kMaxAgentFileBytes)); }

} // namespace

// The bound holds in the read itself, so a file that grows after a size check is never read whole.
base::Result<std::string> read_agent_file(const fs::path& path) {
    int error = 0;
    // The reading descriptor is made from this reference, which therefore has to stay open until
    // the reopen returns.
    base::UniqueFd reference = config::open_path_reference(path, error);
    if (!reference.valid()) return base::os_error(error);
    base::UniqueFd fd = config::reopen_for_reading(reference.get(), path, error);
    if (!fd.valid()) return base::os_error(error);
    std::string text;
    // EFBIG is how the read reports the cap, 16,777,216 bytes. It gets a message naming that limit
    // instead of the system's text.
    if (!base::read_fd(fd.get(), text, error, kMaxAgentFileBytes))
        return error == EFBIG ? too_large() : base::os_error(error);
    if (!base::utf8::is_valid(text)) return base::Error("stream did not contain valid UTF-8");
    return text;
}

// Any failure of stat counts as absence, so a dangling link or a path below an unsearchable
// directory gives false.
bool exists_following(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory_following(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_following(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool occupied(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

base::Result<void> remove_tree(const fs::path& path) {
    std::error_code ec;
    // A missing path is not an error for remove_all, so removing twice succeeds.
    fs::remove_all(path, ec);
    if (ec) return base::os_error(ec.value());
    return base::ok();
}

bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

fs::path canonical_or_given(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

base::Result<void> ensure_within(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    // weakly_canonical resolves the part that exists and only normalises the rest, so a file not
    // yet created can be checked. With root /p and a link /p/out to /tmp, the path /p/out/new.json
    // resolves to /tmp/new.json and is refused.
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) return base::os_error(ec.value()).context(fmt::format("canonicalise {}", base::display_path(path)));
    if (!config::jail::lies_within(root.string(), resolved.string()))
        return base::Error(fmt::format("refusing to write {}: it resolves outside {}", base::display_path(path),
                                       base::display_path(root)));
    return base::ok();
}

base::Result<void> refuse_symlink(const fs::path& path) {
    if (!is_link(path)) return base::ok();
    return base::Error(fmt::format("refusing to rewrite {}: it is a symlink (the file is preserved unchanged). Replace "
                                   "the link with a regular file by hand, then re-run.",
                                   base::display_path(path)));
}

base::Result<base::Json> read_json_document(const fs::path& path) {
    // A dangling link also reads as an empty object here; it is refuse_symlink that reports it.
    if (!exists_following(path)) return base::Json::object();
    std::string text = QM_TRY_CTX(read_agent_file(path), fmt::format("read {}", base::display_path(path)));
    // Blank text is caught before parsing, because it is not valid JSON and would come back as a
    // parse error.
    if (base::trim_unicode_whitespace(text).empty()) return base::Json::object();
    return QM_TRY_CTX(base::parse_json(text), fmt::format("parse {}", base::display_path(path)));
}

std::string json_file_text(const base::Json& document) { return base::dump_pretty(document, 2) + "\n"; }

base::Result<void> replace_file(const fs::path& path, std::string_view text) {
    return base::write_file_atomic(path, text).context(fmt::format("write {}", base::display_path(path)));
}

base::Result<void> make_directories(const fs::path& dir) {
    std::error_code ec;
    // A directory that already exists is no error, so callers need not test for it first.
    fs::create_directories(dir, ec);
    if (ec) return base::os_error(ec.value()).context(fmt::format("mkdir {}", base::display_path(dir)));
    return base::ok();
}

// Only builds the error. The caller has to return it before writing, or the message's promise of
// an unchanged file would not hold.
base::Error shape_refusal(const fs::path& path, std::string_view what) {
    return base::Error(fmt::format("refusing to rewrite {}: {} (the file is preserved unchanged). Fix or remove it, then "
                                   "re-run.",
                                   base::display_path(path), what));
}

} // namespace quillmark::agents
