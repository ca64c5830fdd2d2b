// Finding and reading the file that holds the analysis settings.
#include <fmt/format.h>

#include "base/text/path_display.h"
#include "base/text/unicode_trim.h"
#include "config/analyze/analyze_config.h"
#include "config/paths/config_file.h"
#include "config/paths/text_file.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::config {

base::Result<AnalyzeConfig> validate_analyze_config(const std::filesystem::path& path) {
    std::string text = QM_TRY_CTX(read_utf8_file(path), fmt::format("read analyze config {}", base::display_path(path)));
    if (base::trim_unicode_whitespace(text).empty()) return AnalyzeConfig{};
    auto parsed = parse_analyze_yaml(text);
    if (!parsed.ok()) return base::fail(fmt::format("invalid analyze config: {}", parsed.error().message()));
    QM_TRY(check_analyze_config(*parsed));
    return parsed;
}

base::Result<AnalyzeConfig> load_analyze_config(const std::filesystem::path& project_root,
                                                const std::optional<std::filesystem::path>& config_path) {
    // No file (or none that can be looked at) means the built-in settings, without a word.
    std::optional<std::filesystem::path> path = chosen_config_file(project_root, config_path);
    if (!path) return AnalyzeConfig{};
    return validate_analyze_config(*path).context(fmt::format("load analyze config {}", base::display_path(*path)));
}

} // namespace quillmark::config
