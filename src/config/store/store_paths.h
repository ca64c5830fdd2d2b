// Where a project's store lives and how the tools of the family are reached, as kest.toml
// says: every path into the store directory is computed here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::config::store {

// The store directory of the project: the trimmed `[quillmark] store_dir` of kest.toml (joined
// to the root when relative), else `<root>/.kest/quillmark`. Never fails and touches nothing;
// a relative `store_dir` that climbs out of the project root is not used: the default is
// returned (with a warning, once per project and value).
std::filesystem::path resolve_store_dir(const std::filesystem::path& project_root);

// As resolve_store_dir, but a relative `store_dir` that climbs out of the project root is an
// error, for callers that create or write the store.
base::Result<std::filesystem::path> resolve_store_dir_checked(const std::filesystem::path& project_root);

// The nearest directory, from `start` upward, whose store directory (as resolve_store_dir names
// it) exists: the project of a command started in one of its subdirectories. Nothing when no
// directory up to the file system's root holds one. `start` should be absolute.
std::optional<std::filesystem::path> find_enclosing_project(const std::filesystem::path& start);

// The store directory joined with "quillmark.db".
std::filesystem::path database_path(const std::filesystem::path& project_root);

// The store directory joined with "diagnostics", then "llm-traffic.jsonl".
std::filesystem::path llm_traffic_log_path(const std::filesystem::path& project_root);

// The trimmed `url` of the kest.toml table named `tool` ("quillmark", "brindlet", "tarnwick" or
// "vosel", compared exactly); nothing for another name, a missing value or a blank one.
std::optional<std::string> sibling_url(const std::filesystem::path& project_root, std::string_view tool);

// True when kest.toml's table of the sibling tool `tool` ("brindlet" or "tarnwick") holds
// `enabled = false`: the project leaves that tool out of the integration bindings.
bool sibling_left_out(const std::filesystem::path& project_root, std::string_view tool);

// The line a user adds to kest.toml to leave `tool` out: "[tarnwick] enabled = false".
std::string left_out_switch(std::string_view tool);

} // namespace quillmark::config::store
