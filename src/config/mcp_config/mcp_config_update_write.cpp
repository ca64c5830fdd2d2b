// The last steps of an edit: the edited tree as text, the re-validation, and the one-step
// replacement of the file, which a reader or a concurrent edit never sees half written.
#include <system_error>

#include "base/errors/os_error.h"
#include "base/files/atomic_file.h"
#include "config/mcp_config/mcp_config_load.h"
#include "config/mcp_config/mcp_config_update_steps.h"
#include "config/paths/link_target.h"
#include "config/yaml/yaml_edit.h"

namespace quillmark::config {
namespace {

using E = McpConfigError;

// The file a write to `path` lands in. A file written in place through a symbolic link changes
// the link's target, and the link stays; the one-step replacement must do the same rather than
// put a regular file where the link was.
base::Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
    auto target = link_write_target(path);
    if (!target.ok()) return mcp_config_io_error(path, target.error().message());
    return std::move(target).value();
}

} // namespace

base::Result<ConfigUpdateOutcome> write_checked(const std::filesystem::path& path, const yaml::Node& root,
                                                bool created, bool check_semantic_endpoint) {
    auto text = yaml::emit_document(root);
    if (!text.ok()) return mcp_config_error(E::Yaml{text.error().message()});
    McpConfig config = QM_TRY(revalidate_mcp_config(*text, check_semantic_endpoint));

    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return mcp_config_io_error(parent, base::os_error_text(ec.value()));
    }
    std::filesystem::path target = QM_TRY(write_target(path));
    if (auto written = base::write_file_atomic(target, *text); !written.ok())
        return mcp_config_io_error(path, written.error().chain().back());
    return ConfigUpdateOutcome{path, std::move(config), created};
}

} // namespace quillmark::config
