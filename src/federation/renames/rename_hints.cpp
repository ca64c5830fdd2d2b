// File renames to locator renames: module paths of Python files, the name-status lines of
// `git diff`, and the pairing of renamed paths with the locators that lived under them.
#include "federation/renames/rename_hints.h"

#include <algorithm>
#include <set>
#include <unordered_set>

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

std::vector<std::string_view> dotted_parts(std::string_view dotted) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto dot = dotted.find('.', start);
        parts.push_back(dotted.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::string joined_from(const std::vector<std::string_view>& parts, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (i > first) out += '.';
        out.append(parts[i]);
    }
    return out;
}

// The module names the prior index holds, and the first parts of the dotted ones: a project
// that is itself a package names every module below its own name.
struct PriorModules {
    std::unordered_set<std::string_view> names;
    std::set<std::string_view> first_parts;
};

// The (old, new) module names of a file that moved from `old_dotted` to `new_dotted` (dotted
// paths). A module is named below its import root, so its name is its dotted path with the
// root's directories left out (src/pkg/a.py is pkg.a) or with the root package's name put in
// front (a.py of a project that is package pkg): the old name is the first of those the prior
// index knows, the longest first, and the new name is the new path taken the same way, when
// the file stayed under the same root.
std::optional<std::pair<std::string, std::string>> module_rename(std::string_view old_dotted, std::string_view new_dotted,
                                                                 const PriorModules& prior) {
    const std::vector<std::string_view> old_parts = dotted_parts(old_dotted);
    const std::vector<std::string_view> new_parts = dotted_parts(new_dotted);
    for (std::size_t cut = 0; cut < old_parts.size() && cut < new_parts.size(); ++cut) {
        if (cut > 0 && old_parts[cut - 1] != new_parts[cut - 1]) break;
        std::string old_name = joined_from(old_parts, cut);
        if (prior.names.contains(old_name)) return std::pair{std::move(old_name), joined_from(new_parts, cut)};
    }
    for (std::string_view first : prior.first_parts) {
        std::string old_name = std::string(first) + "." + std::string(old_dotted);
        if (prior.names.contains(old_name))
            return std::pair{std::move(old_name), std::string(first) + "." + std::string(new_dotted)};
    }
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

    PriorModules modules;
    for (const Named& n : named) {
        if (n.parts.kind != "module" || n.parts.plugin == "core") continue;
        modules.names.insert(n.qualname);
        if (const auto dot = n.qualname.find('.'); dot != std::string_view::npos)
            modules.first_parts.insert(n.qualname.substr(0, dot));
    }

    std::vector<RenameHint> out;
    for (const FileRename& rename : renames) {
        std::optional<std::string> old_module;
        std::optional<std::string> new_module;
        auto old_dotted = python_module_path(rename.old_path);
        auto new_dotted = python_module_path(rename.new_path);
        if (old_dotted && new_dotted && *old_dotted != *new_dotted) {
            if (auto names = module_rename(*old_dotted, *new_dotted, modules)) {
                old_module = std::move(names->first);
                new_module = std::move(names->second);
            } else {
                // No module of the file is known: its members may still be, under its path.
                old_module = std::move(old_dotted);
                new_module = std::move(new_dotted);
            }
        }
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
