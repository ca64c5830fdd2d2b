// An ignore file's patterns matched against paths: the first line of the input is the path
// (a trailing "/" marks a directory), the rest is the ignore file.
#include "analyze/walk/ignore_rules.h"
#include "fuzz_input.h"

using namespace quillmark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    std::size_t line_end = text.find('\n');
    std::string_view path = text.substr(0, line_end);
    std::string_view patterns = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
    bool is_dir = !path.empty() && path.back() == '/';
    if (is_dir) path.remove_suffix(1);
    auto file = analyze::walk::IgnoreFile::parse(patterns);
    (void)file.match(path, is_dir);
    // Every ancestor of the path too, as the walk asks on its way down.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        (void)file.match(path.substr(0, slash), true);
    return 0;
}
