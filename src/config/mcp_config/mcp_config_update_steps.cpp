// The starting document of an edit, the child-mapping rule and the checked setters.
#include "config/mcp_config/mcp_config_update_steps.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "config/mcp_config/mcp_config_load.h"
#include "config/paths/text_file.h"
#include "config/yaml/yaml_edit.h"

namespace quillmark::config {
namespace {

using E = McpConfigError;

base::Error yaml_refusal(std::string text) { return mcp_config_error(E::Yaml{std::move(text)}); }

// The version written here must stay among kKnownConfigVersions, or read_format_version would
// refuse the document when write_checked reads it back.
yaml::Node new_document() {
    yaml::Node root = yaml::mapping_node();
    yaml::set_value(root, "version", yaml::uint_node(1));
    return root;
}

// stat follows symbolic links, so a link whose target is missing counts as no file. Other
// failures, such as a directory that may not be searched, give the same answer.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

base::Result<StartingDocument> read_starting_document(const std::filesystem::path& path) {
    if (!metadata_readable(path)) return StartingDocument{new_document(), true};
    auto text = read_utf8_file(path);
    if (!text.ok()) return mcp_config_io_error(path, text.error().message());
    // A blank file gets the same starting tree as a missing one, but `created` stays false because
    // the file was there.
    if (base::trim_unicode_whitespace(*text).empty()) return StartingDocument{new_document(), false};
    // Text that is not YAML passes this check, and the parse below then reports it.
    QM_TRY(check_ambiguous_llm_key(*text));
    auto root = yaml::parse_document(*text);
    if (!root.ok()) return yaml_refusal(root.error().message());
    // The editors add their sections as keys of the root, which only a mapping can hold.
    if (!root->is_mapping()) return yaml_refusal("quillmark.yaml root must be a YAML mapping");
    return StartingDocument{std::move(*root), false};
}

base::Result<yaml::Node*> child_mapping(yaml::Node& parent, std::string_view key) {
    yaml::Node* value = yaml::find_value(parent, key);
    if (value == nullptr) {
        yaml::set_value(parent, key, yaml::mapping_node());
        // Looked up again because the caller needs the node stored in the tree, not the temporary
        // that was handed over.
        return yaml::find_value(parent, key);
    }
    // A key with nothing after it, as in `llm:`, reads as null. Assigning through the pointer
    // keeps the key's place among its siblings and leaves `value` pointing at the new mapping.
    if (value->is_scalar() && value->is_null()) *value = yaml::mapping_node();
    // A list or a plain text under the key is refused rather than overwritten, so the user's value
    // is not lost.
    if (!value->is_mapping()) return yaml_refusal(fmt::format("{} must be a YAML mapping", key));
    return value;
}

// An absent value means "leave as it is": the key is neither removed nor reset. set_text and
// set_uint follow the same rule.
void set_bool(yaml::Node& mapping, std::string_view key, const std::optional<bool>& value) {
    if (value) yaml::set_value(mapping, key, yaml::bool_node(*value));
}

void set_text(yaml::Node& mapping, std::string_view key, const std::optional<std::string>& value) {
    if (value) yaml::set_value(mapping, key, yaml::string_node(*value));
}

void set_uint(yaml::Node& mapping, std::string_view key, const std::optional<uint64_t>& value) {
    if (value) yaml::set_value(mapping, key, yaml::uint_node(*value));
}

base::Result<void> set_non_blank_text(yaml::Node& mapping, std::string_view key,
                                      const std::optional<std::string>& value) {
    if (!value) return base::ok();
    // Trimming serves the test only. " a " is stored with both its spaces, while a text of three
    // spaces is refused.
    if (base::trim_unicode_whitespace(*value).empty()) return yaml_refusal(fmt::format("{} must not be blank", key));
    set_text(mapping, key, value);
    return base::ok();
}

base::Result<void> set_positive_uint(yaml::Node& mapping, std::string_view key, const std::optional<uint64_t>& value) {
    if (!value) return base::ok();
    // Zero is a given value and is refused; an absent one was already let through above.
    if (*value == 0) return yaml_refusal(fmt::format("{} must be greater than zero", key));
    set_uint(mapping, key, value);
    return base::ok();
}

} // namespace quillmark::config
