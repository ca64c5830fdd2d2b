// Running `git` on a repository that is not trusted: every command gets a scrubbed
// configuration environment and fixed overrides, so that the repository's or the user's
// settings cannot start diff drivers, pagers or file-system monitors, nor take optional locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process/process.h"

namespace quillmark::config::git {

// The object id of git's empty tree: as the attribute source, no attributes file applies.
inline constexpr std::string_view kEmptyTreeId = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// `git` from PATH with the scrubbed environment and the leading arguments, ending with
// `-C <dir>`; the caller appends the sub-command and runs it. Never fails: when the version
// probe cannot run `git`, the command simply lacks `--attr-source`.
base::ProcessSpec hardened_git_command(const std::filesystem::path& dir);

// Whether `git --version` output names a version of 2.40 or later, which understands
// `--attr-source`. Output that is not UTF-8 or names no version answers no.
bool version_output_supports_attr_source(std::string_view output);

// The answer of the once-per-process probe (`git --version` on the first call).
bool git_supports_attr_source();

// For tests: forget the probe's answer so the next call probes again, or fix the answer.
void reset_attr_source_probe_for_tests(std::optional<bool> answer = std::nullopt);

} // namespace quillmark::config::git
