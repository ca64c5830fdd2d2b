// The private temporary files a command-line lookup exchanges with its tool, and the owner that
// removes them however the lookup ends.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::llm {

struct CliTempFile {
    std::filesystem::path path;
    base::UniqueFd fd; // open for writing
};

// A new file "<prefix><6 letters or digits>.json" in TMPDIR (else /tmp), a relative TMPDIR
// taken from the working directory so that the path is always absolute, created exclusively
// with owner-only permissions and never through a symbolic link; a taken name is replaced by a
// fresh one a few times. Fails with the system error.
base::Result<CliTempFile> create_cli_temp_file(std::string_view prefix);

// Removes the files given to it, the last given first, when it goes away.
class CliTempFiles {
public:
    CliTempFiles() = default;
    ~CliTempFiles();
    CliTempFiles(const CliTempFiles&) = delete;
    CliTempFiles& operator=(const CliTempFiles&) = delete;

    void own(std::filesystem::path path) { m_paths.push_back(std::move(path)); }

private:
    std::vector<std::filesystem::path> m_paths;
};

} // namespace quillmark::llm
