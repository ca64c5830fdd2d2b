// The steps both quillmark.yaml editors share: the starting document, the child-mapping rule,
// the value checks, and the write of the checked text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config_update.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::config {

struct StartingDocument {
    yaml::Node root; // a mapping
    bool created = false;
};

// The file's document, or `version: 1` alone when the file is missing (created) or blank. Io
// when it cannot be read, AmbiguousLlmKey, Yaml for text that does not parse or whose root is
// not a mapping.
base::Result<StartingDocument> read_starting_document(const std::filesystem::path& path);

// The mapping under `key`: an absent key is appended with a new empty mapping and a null value
// becomes one in place; any other value that is not a mapping is refused ("{key} must be a
// YAML mapping"). The reference holds until `parent`'s entries change.
base::Result<yaml::Node*> child_mapping(yaml::Node& parent, std::string_view key);

// Setting `key` of `mapping` to a value, refusing what the field's check refuses:
// "{key} must not be blank" for a text that is empty or white space only, "{key} must be
// greater than zero" for a zero where one is not allowed.
void set_bool(yaml::Node& mapping, std::string_view key, const std::optional<bool>& value);
void set_text(yaml::Node& mapping, std::string_view key, const std::optional<std::string>& value);
void set_uint(yaml::Node& mapping, std::string_view key, const std::optional<uint64_t>& value);
base::Result<void> set_non_blank_text(yaml::Node& mapping, std::string_view key,
                                      const std::optional<std::string>& value);
base::Result<void> set_positive_uint(yaml::Node& mapping, std::string_view key, const std::optional<uint64_t>& value);

// Writes the tree as text, re-validates it (with the embeddings endpoint check when asked),
// creates the parent directory and replaces the file in one step.
base::Result<ConfigUpdateOutcome> write_checked(const std::filesystem::path& path, const yaml::Node& root,
                                                bool created, bool check_semantic_endpoint);

} // namespace quillmark::config
