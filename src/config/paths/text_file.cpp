// Whole-file UTF-8 reads of configuration files.
#include "config/paths/text_file.h"

#include "base/errors/os_error.h"
#include "base/utf8/utf8.h"
#include "config/paths/safe_open.h"

namespace quillmark::config {

// Reads in two steps, a bare reference first and a readable descriptor made from it second, so the
// file's type is checked before the real open. The UTF-8 reader builds on the byte reader and adds
// only the validity check.
base::Result<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
    int error = 0;
    base::UniqueFd reference = open_path_reference(path, error);
    if (!reference.valid()) return base::os_error(error);
    // `reference` has to stay open until this returns, because the file is reopened through that
    // descriptor's number.
    base::UniqueFd fd = reopen_for_reading(reference.get(), path, error);
    if (!fd.valid()) return base::os_error(error);
    std::string text;
    if (!base::read_fd(fd.get(), text, error, max_bytes)) return base::os_error(error);
    return text;
}

base::Result<std::string> read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes) {
    std::string text = QM_TRY(read_file_bytes(path, max_bytes));
    if (!base::utf8::is_valid(text)) return base::Error("stream did not contain valid UTF-8");
    return text;
}

} // namespace quillmark::config
