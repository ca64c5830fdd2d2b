// The unchanged files that may resolve to what a changed file now declares: a definition that
// came back, moved in, or changed its signature is found by the name source calls it by.
#include "analyze/plugins/incremental_skip.h"

#include <unordered_set>

#include "analyze/plugins/file_analysis_anchor.h"
#include "analyze/plugins/incremental_lookup.h"

namespace quillmark::analyze::plugins {

namespace {
namespace fs = std::filesystem;

// The classes (by id) that inherit from the class at ?1.
constexpr std::string_view kSubclassesOf = "SELECT from_id FROM edges WHERE kind = 'inherits_from' AND to_id = ?1";

// The qualified name of an id: its third segment.
std::string_view qualified_name(std::string_view id) {
    const std::size_t kind = id.find(':');
    if (kind == std::string_view::npos) return {};
    const std::size_t name = id.find(':', kind + 1);
    return name == std::string_view::npos ? std::string_view{} : id.substr(name + 1);
}

std::string_view last_name(std::string_view qualified) {
    const std::size_t dot = qualified.rfind('.');
    return dot == std::string_view::npos ? qualified : qualified.substr(dot + 1);
}

// A special method is reached without its name being written: `C()` runs `C.__init__`, `with c:`
// its `__enter__`.
bool is_special(std::string_view name) {
    return name.size() > 4 && name.starts_with("__") && name.ends_with("__");
}

bool is_word_byte(unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool names_one_of(std::string_view text, const std::unordered_set<std::string_view>& names, std::size_t longest) {
    for (std::size_t at = 0; at < text.size();) {
        if (!is_word_byte(static_cast<unsigned char>(text[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
        if (end - at <= longest && names.contains(text.substr(at, end - at))) return true;
        at = end;
    }
    return false;
}

// The class `id` and every class below it, at any depth, by their last names.
base::Result<void> add_class_names(storage::Connection& conn, std::string id, std::set<std::string>& names) {
    auto stmt = QM_TRY(conn.prepare_cached(kSubclassesOf));
    std::set<std::string> seen{id};
    std::vector<std::string> frontier{std::move(id)};
    while (!frontier.empty()) {
        const std::string at = std::move(frontier.back());
        frontier.pop_back();
        names.emplace(last_name(qualified_name(at)));
        stmt->reset();
        QM_TRY(stmt->bind_text(1, at));
        while (QM_TRY(stmt->step())) {
            std::string sub = QM_TRY(stmt->column_text(0));
            if (seen.insert(sub).second) frontier.push_back(std::move(sub));
        }
    }
    return base::ok();
}

// The words that name what arrived where source reaches it.
base::Result<std::set<std::string>> arrival_words(storage::Connection& conn, const std::vector<std::string>& arrived) {
    std::set<std::string> names;
    for (const std::string& id : arrived) {
        // The program's own entities (a file's) are named by no source; their module is.
        if (id.starts_with("core:")) continue;
        const std::string_view qualified = qualified_name(id);
        const std::string_view last = last_name(qualified);
        if (!is_special(last)) {
            names.emplace(last);
            continue;
        }
        if (last.size() == qualified.size()) continue;
        // The owner is a class of the same plug-in: it, and every class that inherits the method.
        const std::string_view owner = qualified.substr(0, qualified.size() - last.size() - 1);
        const std::string_view plugin = id.substr(0, id.find(':'));
        QM_TRY(add_class_names(conn, std::string(plugin) + ":class:" + std::string(owner), names));
    }
    return names;
}

} // namespace

std::set<std::string> files_naming_arrivals(storage::Result<storage::Connection>& reader, const fs::path& root,
                                            const std::map<std::string, fs::path>& unchanged,
                                            const std::vector<std::string>& arrived,
                                            const std::set<std::string>& arrived_in,
                                            const std::set<std::string>& also_named) {
    if ((arrived.empty() && also_named.empty()) || unchanged.empty()) return {};
    std::set<std::string> out;
    auto found = [&]() -> base::Result<void> {
        if (!reader.ok()) return reader.error();
        storage::Connection& conn = *reader;
        std::set<std::string> words = QM_TRY(arrival_words(conn, arrived));
        words.insert(also_named.begin(), also_named.end());
        // A module that star-imports what gained a name holds it too, and so on up.
        for (const std::string& path : QM_TRY(reached(conn, kStarImportersOf, arrived_in, true)))
            if (unchanged.contains(path)) out.insert(path);
        if (words.empty()) return base::ok();
        std::unordered_set<std::string_view> names(words.begin(), words.end());
        std::size_t longest = 0;
        for (const std::string& word : words) longest = std::max(longest, word.size());
        for (const auto& [recorded, walked] : unchanged) {
            if (out.contains(recorded)) continue;
            // A file that cannot be read now is read by the plug-in as it is, or skipped by it.
            auto text = read_file_in_root(root, walked);
            if (!text || names_one_of(*text, names, longest)) out.insert(recorded);
        }
        return base::ok();
    }();
    if (found.ok()) return out;
    std::set<std::string> every;
    for (const auto& file : unchanged) every.insert(file.first);
    return or_every_file(std::move(found), std::move(out), every);
}

} // namespace quillmark::analyze::plugins
