// kest.toml, the file the tools of the family share at the project root: its parsed form and
// the lenient reader (a missing, unreadable or malformed file counts as absent).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::config::store {

struct QuillmarkSection {
    std::optional<std::string> store_dir;
    std::optional<std::string> url;
};

struct SiblingSection {
    std::optional<std::string> url;
    // `enabled = false`: this project leaves the tool out, and install, doctor and --fix write
    // and expect none of its bindings. A value that is not a boolean is ignored with a warning
    // rather than making the whole file (and with it `store_dir`) count as absent.
    std::optional<bool> enabled;
};

// Values are kept as written; lookups trim them.
struct KestToml {
    std::optional<QuillmarkSection> quillmark;
    std::optional<SiblingSection> brindlet;
    std::optional<SiblingSection> tarnwick;
    std::optional<SiblingSection> vosel;
};

// Parses the document text. Unknown tables and keys are ignored; a known table or key holding
// another TOML type is an error, as is text that is not TOML.
base::Result<KestToml> parse_kest_toml(std::string_view text);

// `<project root>/kest.toml`, or nothing when the file is missing, unreadable, not UTF-8 or
// malformed (the last one is logged at debug level).
std::optional<KestToml> load_kest_toml(const std::filesystem::path& project_root);

} // namespace quillmark::config::store
