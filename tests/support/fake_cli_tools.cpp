/*
 * Puts a copy of a program into a directory under a chosen name and hands back its path.
 */
#include "support/fake_cli_tools.h"

namespace quillmark::testing {

std::filesystem::path install_fake_tool(const std::filesystem::path& bin_dir, const std::string& name,
                                        const std::filesystem::path& source) {
    namespace fs = std::filesystem;
    fs::create_directories(bin_dir);
    fs::path target = bin_dir / name;
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    // Sets the whole mode, so the copy is executable whatever bits it had.
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return target;
}

} // namespace quillmark::testing
