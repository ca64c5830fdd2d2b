// Opening files named by untrusted trees without side effects: a path is first taken as a bare
// reference (which neither blocks on a FIFO nor runs a device's open), its type is checked, and
// only a regular file or a directory is then opened for reading.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "base/files/fd.h"

namespace quillmark::config {

// A bare reference (O_PATH) to what `path` names, symbolic links followed. On failure the
// result is invalid and `error` holds the errno of the open.
base::UniqueFd open_path_reference(const std::filesystem::path& path, int& error);

// Opens the file behind a bare reference for reading (close-on-exec, blocking reads), only when
// it is a regular file or a directory: another type fails with EINVAL without being opened.
// The descriptor returned names the same device and inode as the reference, or the call fails
// with ESTALE.
base::UniqueFd reopen_for_reading(int reference, const std::filesystem::path& path, int& error);

// The whole content of `path` when it names a regular file that can be read; nothing for a
// missing or unreadable path, a directory, a FIFO, a socket or a device.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// The whole content of an open file, read into room for the size fstat gives it (one byte more,
// so that the read finding its end needs no more room); none on a read error.
std::optional<std::string> read_whole_file(int fd);

// What tells one version of an open file from another: its device and inode, its size, and the
// times of its last change of content and of status (the latter no write leaves as it was,
// and no one can set back).
struct FileVersion {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    bool operator==(const FileVersion& other) const;
};

// The version of the file open on `fd`; none when fstat fails.
std::optional<FileVersion> file_version(int fd);

// Whether `path`, links followed, still names the file of `version` (not a file saved over it
// by rename, nor nothing after a delete).
bool path_names_file(const std::filesystem::path& path, const FileVersion& version);

} // namespace quillmark::config
