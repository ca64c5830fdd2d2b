// The connection of a command that only looks at the index (doctor, the session-start hook):
// it reads, and it leaves the store directory as it found it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage {

// A read-only connection opened without creating the file. Where this user may write the file
// and its directory, it is opened read-write with `query_only` on: a read-only connection to a
// WAL database makes the -wal and -shm files but, as the last one to close, may not checkpoint
// and remove them, so they would stay behind with no process holding the store. Elsewhere it is
// opened read-only.
Result<Connection> open_for_inspection(const std::filesystem::path& path);

// The permission this user lacks on the index at `path` or its directory, as words naming it
// ("write permission on /p/.kest/quillmark"); nothing when the file can be read and written and
// the directory written. SQLite reads a WAL index only where it may create the -wal and -shm
// files beside it, so a directory this user may not write keeps the index from being opened.
std::optional<std::string> missing_index_permission(const std::filesystem::path& path);

} // namespace quillmark::storage
