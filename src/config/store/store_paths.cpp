// Store directory resolution and kest.toml lookups.
#include "config/store/store_paths.h"

#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/text/unicode_trim.h"
#include "config/store/kest_toml.h"

namespace quillmark::config::store {
namespace {

constexpr std::string_view kStoreLogTarget = "quillmark_core::store";

std::filesystem::path default_store_dir(const std::filesystem::path& root) { return root / ".kest" / "quillmark"; }

// Folds missing and blank into one case, so a returned value is never empty; choose_store_dir
// relies on this when it looks at the first character.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view text = base::trim_unicode_whitespace(*value);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// kest.toml comes with the checkout, so a relative value may not lead the store (and every
// file written into it) outside the project: after removing "." and ".." it must not begin
// with "..".
bool climbs_out(const std::filesystem::path& relative) {
    // Normalizing first exposes a climb hidden further in: "a/../../x" becomes "../x" and is
    // refused, while "a/../b" becomes "b" and passes. The comparison is with the whole first
    // component, so a directory called "..data" is accepted. The work is on the text alone,
    // without touching the disk.
    std::filesystem::path normal = relative.lexically_normal();
    return !normal.empty() && *normal.begin() == "..";
}

// When refused is set, dir already holds the default directory, so a caller may either go on with
// dir or turn the refusal into an error.
struct StoreChoice {
    std::filesystem::path dir;
    std::optional<std::string> refused; // the configured value when it climbs out
};

// Shared by both resolvers, so they cannot disagree on which values are refused. An absolute value
// is taken as it is, and a relative one is tested before it is joined to the root.
StoreChoice choose_store_dir(const std::filesystem::path& root) {
    std::optional<KestToml> doc = load_kest_toml(root);
    std::optional<std::string> value = doc && doc->quillmark ? trimmed(doc->quillmark->store_dir) : std::nullopt;
    if (!value) return {default_store_dir(root), std::nullopt};
    if (value->front() == '/') return {std::filesystem::path(*value), std::nullopt};
    if (climbs_out(*value)) return {default_store_dir(root), value};
    return {root / *value, std::nullopt};
}

// Paths are asked for many times per command; the refusal is worth one warning per project.
bool first_refusal(const std::filesystem::path& root, const std::string& value) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> seen;
    std::lock_guard lock(mutex);
    // emplace reports true only when the pair was not yet in the set. The set lasts for the whole
    // process and the lock lets several threads ask at once. The root is compared as spelled, so
    // two spellings of one directory count as two projects.
    return seen.emplace(root.string(), value).second;
}

std::string escape_message(const std::string& value, const std::filesystem::path& root) {
    return fmt::format("kest.toml [quillmark] store_dir \"{}\" leads outside the project root {}", value,
                       root.string());
}

} // namespace

std::filesystem::path resolve_store_dir(const std::filesystem::path& project_root) {
    StoreChoice choice = choose_store_dir(project_root);
    // first_refusal records the pair as it answers, so it is called only when there is a refusal
    // to report.
    if (choice.refused && first_refusal(project_root, *choice.refused))
        base::log::warn(kStoreLogTarget, "ignoring store_dir that leads outside the project; using the default store directory",
                        {{"store_dir", *choice.refused}, {"store", choice.dir.string()}});
    return choice.dir;
}

base::Result<std::filesystem::path> resolve_store_dir_checked(const std::filesystem::path& project_root) {
    StoreChoice choice = choose_store_dir(project_root);
    if (choice.refused) return base::fail(escape_message(*choice.refused, project_root));
    return choice.dir;
}

std::optional<std::filesystem::path> find_enclosing_project(const std::filesystem::path& start) {
    std::error_code ec;
    std::filesystem::path first = start.lexically_normal();
    // Normalizing keeps a trailing slash: "/a/b/" has an empty file name, and its parent path is
    // "/a/b", the directory meant. The second test leaves "/" alone, which has no file name
    // either.
    if (!first.has_filename() && first.has_relative_path()) first = first.parent_path(); // a trailing slash
    for (std::filesystem::path dir = first;; dir = dir.parent_path()) {
        // Each level reads its own kest.toml, so a parent with a custom store_dir is found too.
        // Through ec, a directory that cannot be examined counts as not found instead of throwing,
        // and the climb goes on.
        if (std::filesystem::is_directory(resolve_store_dir(dir), ec)) return dir;
        // Tested after the lookup so that the root itself is examined. The parent of "/" is "/",
        // which ends an absolute climb; a relative path such as "a/b" shrinks to "a" and then to
        // the empty path, which ends it as well.
        if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
    }
}

std::filesystem::path database_path(const std::filesystem::path& project_root) {
    return resolve_store_dir(project_root) / "quillmark.db";
}

std::filesystem::path llm_traffic_log_path(const std::filesystem::path& project_root) {
    return resolve_store_dir(project_root) / "diagnostics" / "llm-traffic.jsonl";
}

std::optional<std::string> sibling_url(const std::filesystem::path& project_root, std::string_view tool) {
    if (tool != "quillmark" && tool != "brindlet" && tool != "tarnwick" && tool != "vosel") return std::nullopt;
    std::optional<KestToml> doc = load_kest_toml(project_root);
    if (!doc) return std::nullopt;
    if (tool == "quillmark") return doc->quillmark ? trimmed(doc->quillmark->url) : std::nullopt;
    // All the branches are members of doc, so this reference makes no copy and is valid as long as
    // doc is.
    const std::optional<SiblingSection>& section =
        tool == "brindlet" ? doc->brindlet : tool == "tarnwick" ? doc->tarnwick : doc->vosel;
    return section ? trimmed(section->url) : std::nullopt;
}

bool sibling_left_out(const std::filesystem::path& project_root, std::string_view tool) {
    std::optional<KestToml> doc = load_kest_toml(project_root);
    if (!doc) return false;
    // The last branch is a temporary, which makes the whole expression a copy; binding it to a
    // const reference keeps that copy alive to the end of the function. Other tool names get the
    // empty value and so yield false.
    const std::optional<SiblingSection>& section = tool == "brindlet" ? doc->brindlet
                                                   : tool == "tarnwick" ? doc->tarnwick
                                                                        : std::optional<SiblingSection>{};
    // enabled is an optional, and an empty optional does not equal false, so a table without the
    // key does not leave the tool out.
    return section && section->enabled == false;
}

// Spells the same table and key that sibling_left_out looks for; keep the two in step.
std::string left_out_switch(std::string_view tool) { return fmt::format("[{}] enabled = false", tool); }

} // namespace quillmark::config::store
