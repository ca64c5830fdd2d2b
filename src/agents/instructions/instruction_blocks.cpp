// Inspecting and upserting the managed block of one instruction file.
#include "agents/instructions/instruction_blocks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "agents/instructions/instruction_markers.h"
#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"

namespace quillmark::agents {
namespace fs = std::filesystem;

namespace {


// Judges and refreshes our managed block in CLAUDE.md and AGENTS.md. Inspection compares the
// positions of our opening marker, its closing marker and the nearest complete foreign block, then
// the body, to reach a verdict. The upsert takes the two files in turn, passes over links, builds
// the new text in memory and replaces a file only when that text differs. Both rest on the same
// marker searches, and a foreign block limits how far a rewrite may reach.
void warn(const std::string& text) {
    // A warning that standard error cannot take has nowhere else to go.
    (void)base::write_all(STDERR_FILENO, "quillmark: warning: " + text + "\n");
}

// Whether the path itself is a link; nothing at the path is not an error.
base::Result<bool> link_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return S_ISLNK(st.st_mode);
    if (errno == ENOENT) return false;
    return base::os_error(errno).context(fmt::format("stat {}", base::display_path(path)));
}

// Takes the text from a foreign block onward, which the upsert copies unchanged. Without such a
// block the view is empty, holds no marker and gives no warning.
void warn_beyond(const fs::path& path, std::string_view after_boundary) {
    if (!find_own_block_start(after_boundary)) return;
    warn(fmt::format("{} carries a Quillmark instruction block beyond another tool's block that cannot be canonicalised "
                     "without crossing it; the stale copy was left in place. Resolve it by hand.",
                     base::display_path(path)));
}

std::string new_text(const fs::path& path, const std::optional<std::string>& current) {
    const std::string block = managed_block();
    if (!current) return block + "\n";
    std::string_view text = *current;
    auto open = find_own_block_start(text);
    if (!open) {
        // The search above does not see an own block behind a foreign opening that never closes.
        // Without this test each run would append one more copy there.
        if (text.find(block) != std::string_view::npos) return *current;
        return append_managed_block(text, block);
    }
    auto close = find_closing_marker(text, *open);
    // With no closing marker the end of the old block is unknown, so its body stays as plain text
    // and only opening lines go. An opening left in would pair with the new block's closing marker
    // on the next run, and all between them would be replaced.
    if (!close) return append_managed_block(drop_opening_marker_lines(text), block);
    size_t boundary = next_foreign_block_start(text, *open);
    std::string head = std::string(text.substr(0, *open)) + block + "\n";
    // Our span is cut where the foreign block starts. With our opening at 0, the foreign one at
    // 200 and the closing marker at 400, bytes 0 to 199 are replaced and the rest is copied.
    if (close->first >= boundary) {
        warn_beyond(path, text.substr(boundary));
        return head + std::string(text.substr(boundary));
    }
    std::string_view tail = text.substr(close->second);
    size_t tail_boundary = next_foreign_block_start(tail, 0);
    warn_beyond(path, tail.substr(tail_boundary));
    // Further complete copies of ours are removed only up to the next foreign block.
    return head + strip_managed_blocks(tail.substr(0, tail_boundary)) + std::string(tail.substr(tail_boundary));
}

// Writes the file; false when it is a link (skipped) or already holds the new text.
base::Result<bool> upsert_file(const fs::path& path, InjectOutcome& outcome) {
    if (QM_TRY(link_at(path))) {
        warn(fmt::format("skipping {}: it is a symlink (quillmark never writes through a symlink; replace the link with "
                         "a regular file by hand, then re-run `quillmark install` or `quillmark doctor --fix`)",
                         base::display_path(path)));
        outcome.skipped_symlinks.push_back(path);
        return false;
    }
    if (QM_TRY(link_at(path)))
        return base::Error(fmt::format("refusing to write {}: it is a symlink (resolve it by hand, then re-run)", base::display_path(path)));
    // Stays empty only when nothing is at the path. A file that exists but cannot be read ends in
    // an error, since going on would replace content nobody has seen.
    std::optional<std::string> current;
    if (auto text = read_agent_file(path); text.ok()) {
        current = std::move(text).value();
    } else if (exists_following(path) || is_link(path)) {
        return std::move(text).take_error().context(fmt::format("read {}", base::display_path(path)));
    }
    std::string updated = new_text(path, current);
    if (current && updated == *current) return false;
    if (base::trim_unicode_whitespace(updated).empty())
        return base::Error(fmt::format("refusing to write empty content to {}", base::display_path(path)));
    fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    QM_TRY(make_directories(parent));
    QM_TRY(replace_file(path, updated));
    return true;
}

} // namespace

InstructionBlockStatus inspect_instruction_block(const fs::path& path) {
    auto read = read_agent_file(path);
    if (!read.ok()) return InstructionBlockStatus::Missing;
    std::string_view text = *read;
    auto open = find_own_block_start(text);
    if (!open) return InstructionBlockStatus::Missing;
    auto close = find_closing_marker(text, *open);
    if (!close) return InstructionBlockStatus::Malformed;
    if (close->first >= next_foreign_block_start(text, *open)) return InstructionBlockStatus::Malformed;
    std::string_view tail = text.substr(close->second);
    size_t boundary = next_foreign_block_start(tail, 0);
    std::string_view first = tail.substr(0, boundary);
    // Stripping alters the text only if it holds another complete block, so a second opening
    // without an end does not count as a duplicate here.
    if (strip_managed_blocks(first) != first || find_own_block_start(tail.substr(boundary)))
        return InstructionBlockStatus::Duplicated;
    // The comparison starts after the opening line, so the version and fingerprint in it do not
    // affect the verdict.
    size_t body_start = text.find('\n', *open);
    body_start = body_start == std::string_view::npos ? text.size() : body_start + 1;
    std::string_view body = body_start <= close->first ? text.substr(body_start, close->first - body_start) : "";
    if (body.ends_with('\n')) body.remove_suffix(1);
    return body == instruction_block_body() ? InstructionBlockStatus::Present : InstructionBlockStatus::Drifted;
}

base::Result<InjectOutcome> upsert_instruction_block(const fs::path& root) {
    InjectOutcome outcome;
    for (const char* name : {"CLAUDE.md", "AGENTS.md"}) {
        const fs::path path = root / name;
        // An error returns at once: a failure on CLAUDE.md leaves AGENTS.md untried, and one on
        // AGENTS.md does not undo CLAUDE.md.
        bool wrote = QM_TRY(upsert_file(path, outcome).context(fmt::format("inject quillmark instructions into {}", base::display_path(path))));
        outcome.changed = outcome.changed || wrote;
    }
    return outcome;
}

} // namespace quillmark::agents
