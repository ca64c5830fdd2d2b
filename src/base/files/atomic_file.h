// Replacing a file in one step: readers see the old content or the new, never a part, and a
// crash leaves the old file in place. The content goes to a temporary file beside the target
// (".<name>.<pid>.<random>.tmp"), is synced, renamed over the target, and the directory synced.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::base {

struct AtomicWriteOptions {
    mode_t new_file_mode = 0644;    // permission bits of a file that did not exist
    bool keep_existing_mode = true; // a regular file being replaced passes its bits on
};

// The target itself is replaced: a symbolic link there is replaced, not followed. On failure
// the temporary file is gone and the target untouched; each message names the path involved.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               AtomicWriteOptions options = {});

// For secrets: the result is always mode 0600, also when it replaces a more open file.
Result<void> write_private_file_atomic(const std::filesystem::path& target, std::string_view content);

// A fresh name ".<name>.<pid>.<random>.tmp" in `dir`, the form of the temporary files above.
Result<std::filesystem::path> temporary_name(const std::filesystem::path& dir, const std::string& name);

} // namespace quillmark::base
