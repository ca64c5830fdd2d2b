// The plain connections the post-commit passes read through, beside the writer's own: no
// pragmas, only a five-second busy time-out so a writer commit in progress is waited for.
#pragma once

#include <filesystem>

#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::post_commit {

storage::Result<storage::Connection> open_post_commit_connection(const std::filesystem::path& index_path);

} // namespace quillmark::analyze::post_commit
