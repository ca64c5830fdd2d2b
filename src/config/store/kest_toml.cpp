// Reading kest.toml with toml++, leniently.
#include "config/store/kest_toml.h"

#include <fmt/format.h>

#include <toml++/toml.h>

#include "base/log/log.h"
#include "base/utf8/utf8.h"
#include "config/paths/safe_open.h"

namespace quillmark::config::store {
namespace {

constexpr std::string_view kLogTarget = "quillmark_core::store";

// The names carry their article because they are placed directly after "found" in the messages
// below.
std::string_view type_name(toml::node_type type) {
    switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "another type";
    }
}

// Three outcomes are kept apart: an absent key is a success holding nothing, a string is copied
// out of the tree, and another type fails. With url = 5 under [quillmark] the error reads
// "quillmark.url: expected a string, found an integer".
base::Result<std::optional<std::string>> string_key(const toml::table& table, std::string_view table_name,
                                                    std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::optional<std::string>{};
    if (const auto* value = node->as_string()) return std::optional<std::string>{value->get()};
    return base::fail(fmt::format("{}.{}: expected a string, found {}", table_name, key, type_name(node->type())));
}

// An absent table is a success holding a null pointer, so callers must test for null before use.
// The pointer leads into root and is valid only while root lives.
base::Result<const toml::table*> section(const toml::table& root, std::string_view name) {
    const toml::node* node = root.get(name);
    if (node == nullptr) return static_cast<const toml::table*>(nullptr);
    if (const auto* table = node->as_table()) return table;
    return base::fail(fmt::format("{}: expected a table, found {}", name, type_name(node->type())));
}

// The two keys are treated differently: a url of the wrong type fails the whole parse through
// QM_TRY, while a wrong enabled is logged and out.enabled stays empty, the same as if the key were
// not there.
base::Result<std::optional<SiblingSection>> sibling_section(const toml::table& root, std::string_view name) {
    const toml::table* table = QM_TRY(section(root, name));
    if (table == nullptr) return std::optional<SiblingSection>{};
    SiblingSection out;
    out.url = QM_TRY(string_key(*table, name, "url"));
    if (const toml::node* enabled = table->get("enabled")) {
        if (const auto* flag = enabled->as_boolean()) out.enabled = flag->get();
        else
            base::log::warn(kLogTarget, "kest.toml: ignoring a sibling tool's `enabled` that is not a boolean",
                            {{"table", std::string(name)}, {"found", std::string(type_name(enabled->type()))}});
    }
    return std::optional<SiblingSection>{std::move(out)};
}

base::Result<toml::table> parse_document(std::string_view text) {
    // toml++ reports bad syntax by throwing; the exception is turned into a Result here so that
    // callers have one way to handle failure.
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        // parse_error derives from std::exception, so it has to be caught first or the line and
        // column would be lost.
        const auto& at = e.source().begin;
        return base::fail(fmt::format("{} (line {}, column {})", e.description(), at.line, at.column));
    } catch (const std::exception& e) {
        return base::fail(e.what());
    }
}

} // namespace

base::Result<KestToml> parse_kest_toml(std::string_view text) {
    // root owns the nodes that the table pointers below lead to, so it must stay alive until the
    // end; the strings are copied into out, which does not depend on it.
    toml::table root = QM_TRY(parse_document(text));
    KestToml out;
    if (const toml::table* table = QM_TRY(section(root, "quillmark")); table != nullptr) {
        QuillmarkSection quillmark;
        quillmark.store_dir = QM_TRY(string_key(*table, "quillmark", "store_dir"));
        quillmark.url = QM_TRY(string_key(*table, "quillmark", "url"));
        out.quillmark = std::move(quillmark);
    }
    // The first table that fails ends the parse, so an error in a sibling's table also discards
    // the quillmark values already read.
    out.brindlet = QM_TRY(sibling_section(root, "brindlet"));
    out.tarnwick = QM_TRY(sibling_section(root, "tarnwick"));
    out.vosel = QM_TRY(sibling_section(root, "vosel"));
    return out;
}

std::optional<KestToml> load_kest_toml(const std::filesystem::path& project_root) {
    std::optional<std::string> text = read_regular_file(project_root / "kest.toml");
    if (!text || !base::utf8::is_valid(*text)) return std::nullopt;
    // Any parse error gives up the whole document. A project with store_dir set and a url of the
    // wrong type therefore ends up with the default store directory.
    auto parsed = parse_kest_toml(*text);
    if (!parsed.ok()) {
        base::log::debug(kLogTarget, "kest.toml is malformed; treating as absent",
                         {{"error", parsed.error().joined()}});
        return std::nullopt;
    }
    return std::move(parsed).value();
}

} // namespace quillmark::config::store
