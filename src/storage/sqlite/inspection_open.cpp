// Opening the index to look at it without leaving files behind.
#include "storage/sqlite/inspection_open.h"

#include <unistd.h>

#include <cerrno>

namespace quillmark::storage {
namespace {

bool writable(const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// A bare name such as "index.db" has an empty parent, and access() fails on an empty path; "."
// names the directory it really lies in.
std::filesystem::path directory_of(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// Refused by permissions (a missing file is not this kind of refusal).
bool denied(const std::filesystem::path& path, int mode) {
    if (::access(path.c_str(), mode) == 0) return false;
    return errno == EACCES || errno == EPERM || errno == EROFS;
}

} // namespace

std::optional<std::string> missing_index_permission(const std::filesystem::path& path) {
    const std::filesystem::path dir = directory_of(path);
    if (denied(path, R_OK)) return "read permission on " + path.string();
    // Adding an entry to a directory takes search as well as write permission. Checked ahead of
    // the file's own write bit, so when both are lacking the directory is the one named.
    if (denied(dir, W_OK | X_OK)) return "write permission on " + dir.string();
    if (denied(path, W_OK)) return "write permission on " + path.string();
    return std::nullopt;
}

Result<Connection> open_for_inspection(const std::filesystem::path& path) {
    const std::filesystem::path dir = directory_of(path);
    if (writable(path) && writable(dir)) {
        auto conn = Connection::open(path, OpenMode::ReadWrite);
        if (conn.ok() && conn->execute_batch("PRAGMA query_only = 1").ok()) return conn;
    }
    return Connection::open(path, OpenMode::ReadOnly);
}

} // namespace quillmark::storage
