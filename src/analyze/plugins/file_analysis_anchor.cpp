// Core file identities, file content hashes, finding anchors and commit stamps.
#include "analyze/plugins/file_analysis_anchor.h"

#include <fmt/format.h>

#include <vector>

#include "base/ids/hash.h"
#include "base/text/path_display.h"
#include "base/utf8/utf8.h"
#include "config/jail/jail.h"
#include "config/paths/safe_open.h"
#include "plugin/records/entity_id.h"

namespace quillmark::analyze::plugins {
namespace fs = std::filesystem;
namespace {

// The components of a path, without the empty one a trailing slash leaves.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    // Iterating a path yields "/" as a component of its own and an empty last one after a trailing
    // slash, so "/srv/app/" and "/srv/app" both come out as "/", "srv", "app" and compare equal.
    for (const auto& part : path)
        if (!part.empty()) out.push_back(part);
    return out;
}

// Only words an error message; a `from` at or past the end gives the display of an empty path.
std::string joined_display(const std::vector<fs::path>& parts, std::size_t from) {
    fs::path rest;
    for (std::size_t i = from; i < parts.size(); ++i) rest /= parts[i];
    return base::display_path(rest);
}

} // namespace

base::Error non_utf8_component_error(std::string_view component) {
    return base::Error("source file path component is not valid UTF-8: " + base::utf8::lossy(component));
}

base::Error non_utf8_path_error(std::string_view path) {
    return base::Error("source file path is not valid UTF-8: " + base::utf8::lossy(path));
}

// Works on the text of the two paths and never asks the file system, so a symlink or ".." not
// resolved beforehand would be compared as written.
base::Result<CoreFileIdentity> core_file_entity_id(const fs::path& root, const fs::path& path) {
    auto root_parts = components(root);
    auto path_parts = components(path);
    // The size test comes first because it keeps path_parts[i] in range below. Comparing whole
    // components rather than a string prefix keeps "/srv/app2/x.py" from counting as inside
    // "/srv/app".
    bool under = path_parts.size() >= root_parts.size();
    for (std::size_t i = 0; under && i < root_parts.size(); ++i) under = root_parts[i] == path_parts[i];
    if (!under)
        return base::fail(fmt::format("source file {} is outside project root {}", base::display_path(path),
                                      base::display_path(root)));

    std::string relative;
    // With root "/srv/app" and path "/srv/app/src/a.py" the loop starts at "src" and builds
    // "src/a.py", which gives the id "core:file:src/a.py".
    for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) {
        const std::string& part = path_parts[i].native();
        if (part == ".") continue;
        if (part == ".." || part == "/")
            return base::fail("source file path is not project-relative: " + joined_display(path_parts, root_parts.size()));
        if (!base::utf8::is_valid(part)) return non_utf8_component_error(part);
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    // Reached when path and root are equal, or differ only by "." components.
    if (relative.empty()) return base::fail("source file path must not resolve to the project root");
    auto id = plugin::records::EntityId::make("core", "file", relative);
    if (!id.ok()) return std::move(id).take_error();
    return CoreFileIdentity{id->str(), std::move(relative)};
}

std::string content_hash_of(std::string_view bytes) { return base::blake3_hex(bytes); }

std::optional<std::string> read_file_in_root(const fs::path& root, const fs::path& path) {
    auto opened = config::jail::jail_open(root, path);
    if (!opened.ok()) return std::nullopt;
    return config::read_whole_file(opened->get());
}

std::optional<std::string> file_content_hash(const fs::path& root, const fs::path& path) {
    auto bytes = read_file_in_root(root, path);
    if (!bytes) return std::nullopt;
    return content_hash_of(*bytes);
}

// Each failing step falls back to the project anchor, so a finding about a file that has since
// been deleted still has an entity to be stored on.
std::string core_file_entity_for(const plugin::records::HostFinding& finding, const fs::path& project_root,
                                 std::string_view project_anchor_id) {
    auto it = finding.properties.find("anchor_file_path");
    if (it == finding.properties.end()) return std::string(project_anchor_id);
    std::error_code ec;
    fs::path root = fs::canonical(project_root, ec);
    if (ec) return std::string(project_anchor_id);
    // Symlinks are followed here, so a link inside the project whose target lies outside is
    // refused by core_file_entity_id and lands on the project anchor.
    fs::path file = fs::canonical(fs::path(it->second), ec);
    if (ec) return std::string(project_anchor_id);
    auto identity = core_file_entity_id(root, file);
    if (!identity.ok()) return std::string(project_anchor_id);
    return std::move(identity->entity_id);
}

// Overwrites both stamps alike; a first_seen_commit already in the record is not kept when a
// commit is given.
void stamp_seen_commit(storage::writer::cmd::InsertEntity& record, const std::optional<std::string>& commit) {
    if (!commit) return;
    record.first_seen_commit = *commit;
    record.last_seen_commit = *commit;
}

} // namespace quillmark::analyze::plugins
