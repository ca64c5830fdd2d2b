// Creating and removing the command-line providers' temporary files.
#include "llm/cli_tools/cli_temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/errors/os_error.h"
#include "base/ids/random.h"

namespace quillmark::llm {
namespace {

// Draws random file names, opens each one exclusively and unlinks the registered paths when their
// owner is destroyed. create_cli_temp_file resolves the directory once, then joins it with a newly
// drawn name on each pass of its loop until an open succeeds or fails for good. Nothing here
// registers the new file with a CliTempFiles, so the caller must pass its path to own() or it
// stays on disk.
constexpr std::string_view kAlphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomChars = 6;
constexpr int kCreateAttempts = 8;

// Absolute, because the tool is handed the paths and runs in the project root, not here.
base::Result<std::filesystem::path> temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') return std::filesystem::path("/tmp");
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    if (ec) return base::os_error(ec.value());
    return absolute;
}

base::Result<std::string> random_name(std::string_view prefix) {
    std::array<std::uint8_t, kRandomChars> bytes{};
    QM_TRY(base::fill_random(bytes));
    std::string name(prefix);
    for (std::uint8_t b : bytes) name += kAlphanumerics[b % kAlphanumerics.size()];
    return name + ".json";
}

} // namespace

base::Result<CliTempFile> create_cli_temp_file(std::string_view prefix) {
    const std::filesystem::path dir = QM_TRY(temp_directory());
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path path = dir / QM_TRY(random_name(prefix));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return CliTempFile{std::move(path), base::UniqueFd(fd)};
        // `attempt` starts at 0, so the eighth taken name (7 + 1 < 8 is false) is reported as
        // EEXIST. An interrupted open is retried whatever the count.
        if ((errno == EEXIST && attempt + 1 < kCreateAttempts) || errno == EINTR) continue;
        return base::os_error(errno);
    }
}

CliTempFiles::~CliTempFiles() {
    for (auto it = m_paths.rbegin(); it != m_paths.rend(); ++it) ::unlink(it->c_str());
}

} // namespace quillmark::llm
