// File renames to locator renames: module paths of Python files, the name-status lines of
// `git diff`, and the pairing of renamed paths with the locators that lived under them.
#include "federation/renames/rename_hints.h"

#include <algorithm>

namespace quillmark::federation {

namespace {

struct LocatorParts {
    std::string_view plugin;
    std::string_view kind;
    std::string_view qualname;
};

// "{plugin}:{kind}:{qualname}"; the qualified name may hold further colons.
std::optional<LocatorParts> split_locator(std::string_view locator) {
    const auto first = locator.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = locator.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return LocatorParts{locator.substr(0, first), locator.substr(first + 1, second - first - 1),
                        locator.substr(second + 1)};
}

std::string join_locator(const LocatorParts& parts, std::string_view qualname) {
    std::string out;
    out.reserve(parts.plugin.size() + parts.kind.size() + qualname.size() + 2);
    out.append(parts.plugin).append(":").append(parts.kind).append(":").append(qualname);
    return out;
}

// The qualified name `qualname` takes when module `from` becomes `to`, when it lies in `from`.
std::optional<std::string> moved_qualname(std::string_view qualname, std::string_view from, std::string_view to) {
    if (qualname == from) return std::string(to);
    if (qualname.size() > from.size() && qualname.starts_with(from) && qualname[from.size()] == '.')
        return std::string(to) + std::string(qualname.substr(from.size()));
    return std::nullopt;
}

} // namespace

std::optional<std::string> python_module_path(std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    if (path.empty()) return std::nullopt;
    if (path.size() > 3 && path.ends_with(".py")) {
        path.remove_suffix(3);
    } else if (path.size() > 4 && path.ends_with(".pyi")) {
        path.remove_suffix(4);
    } else {
        return std::nullopt;
    }
    if (path.size() > 8 && path.ends_with("/__init__")) path.remove_suffix(9);
    if (path.empty()) return std::nullopt;
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '.');
    std::replace(out.begin(), out.end(), '\\', '.');
    return out;
}

std::vector<RenameHint> renames_to_locator_pairs(std::span<const FileRename> renames,
                                                 std::span<const std::string> prior_locators) {
    // Qualified names sorted once, so each rename visits only the locators under its module
    // (all names with one prefix are neighbours) instead of every prior locator.
    struct Named {
        std::string_view qualname;
        std::size_t index;
        LocatorParts parts;
    };
    std::vector<Named> named;
    named.reserve(prior_locators.size());
    for (std::size_t i = 0; i < prior_locators.size(); ++i)
        if (auto parts = split_locator(prior_locators[i])) named.push_back(Named{parts->qualname, i, *parts});
    std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.qualname < b.qualname; });
    const auto from = [&](std::string_view prefix) {
        return std::lower_bound(named.begin(), named.end(), prefix,
                                [](const Named& n, std::string_view p) { return n.qualname < p; });
    };

    std::vector<RenameHint> out;
    for (const FileRename& rename : renames) {
        auto old_module = python_module_path(rename.old_path);
        auto new_module = python_module_path(rename.new_path);
        const bool module_moved = old_module && new_module && *old_module != *new_module;
        std::vector<std::pair<std::size_t, std::string>> hits; // prior index, new locator
        if (module_moved) {
            for (auto it = from(*old_module); it != named.end() && it->qualname.starts_with(*old_module); ++it)
                if (auto qualname = moved_qualname(it->qualname, *old_module, *new_module))
                    hits.emplace_back(it->index, join_locator(it->parts, *qualname));
        }
        // The file's own anchor entity names the path itself, whatever the language.
        if (rename.old_path != rename.new_path) {
            for (auto it = from(rename.old_path); it != named.end() && it->qualname == rename.old_path; ++it) {
                const bool file_entity = it->parts.plugin == "core" && it->parts.kind == "file";
                const bool taken = module_moved && moved_qualname(it->qualname, *old_module, *new_module);
                if (file_entity && !taken) hits.emplace_back(it->index, join_locator(it->parts, rename.new_path));
            }
        }
        std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [index, locator] : hits) out.push_back(RenameHint{prior_locators[index], std::move(locator)});
    }
    return out;
}

std::vector<FileRename> parse_name_status(std::string_view output) {
    std::vector<FileRename> out;
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::vector<std::string_view> fields;
        while (true) {
            const auto tab = line.find('\t');
            fields.push_back(line.substr(0, tab));
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        if (fields.size() < 3 || !fields[0].starts_with('R') || fields[1].empty() || fields[2].empty()) continue;
        out.push_back(FileRename{std::string(fields[1]), std::string(fields[2])});
    }
    return out;
}

} // namespace quillmark::federation
