// Showing paths in messages without failing on bytes that are not UTF-8.
#include "base/text/path_display.h"

#include "base/utf8/utf8.h"

namespace quillmark::base {

std::string display_path(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

} // namespace quillmark::base
