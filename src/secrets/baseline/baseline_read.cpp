// Reading the baseline file from disk: a missing file is no baseline at all.
#include <cerrno>

#include "base/errors/os_error.h"
#include "base/utf8/utf8.h"
#include "config/paths/safe_open.h"
#include "secrets/baseline/baseline.h"

namespace quillmark::secrets {
namespace {

base::Error io_error(std::string text) {
    BaselineError error;
    error.kind = BaselineError::Kind::Io;
    error.text = std::move(text);
    return base::Error::typed(std::move(error));
}

} // namespace

base::Result<SecretBaseline> read_baseline_file(const std::filesystem::path& path) {
    int error = 0;
    // A bare reference first, so that a FIFO or device in its place is refused, never opened.
    base::UniqueFd reference = config::open_path_reference(path, error);
    if (!reference.valid()) {
        if (error == ENOENT) return empty_baseline();
        return io_error(base::os_error_text(error));
    }
    base::UniqueFd file = config::reopen_for_reading(reference.get(), path, error);
    if (!file.valid()) return io_error(base::os_error_text(error));
    std::string text;
    if (!base::read_fd(file.get(), text, error)) return io_error(base::os_error_text(error));
    if (!base::utf8::is_valid(text)) return io_error("stream did not contain valid UTF-8");
    return parse_baseline(text);
}

} // namespace quillmark::secrets
