// The Python fixture project of the end-to-end suites.
#include "python_index.h"

#include <filesystem>
#include "test_paths.h"

namespace quillmark::testing {

namespace fs = std::filesystem;

// Builds a runnable project in two steps: the constructor copies a fixture tree into the root,
// then the plug-in is laid out around the project's bin directory, linked except for its manifest,
// which is copied.
void install_python_plugin(const analyze::testing::AnalyzeProject& project) {
    const fs::path plugin = fs::path(QUILLMARK_SOURCE_DIR) / "plugins" / "python";
    fs::create_symlink(plugin / "quillmark-plugin-python", project.bin() / "quillmark-plugin-python");
    const fs::path share = project.bin().parent_path() / "share" / "quillmark" / "plugins" / "python";
    fs::create_directories(share);
    fs::copy_file(plugin / "plugin.toml", share / "plugin.toml");
    // The code the manifest names, where the host fingerprints it.
    fs::create_directory_symlink(plugin / "quillmark_python", share / "quillmark_python");
}

PythonIndex::PythonIndex(const char* fixture) {
    fs::copy(fs::path(QUILLMARK_FIXTURES_DIR) / fixture, project.root(), fs::copy_options::recursive);
    install_python_plugin(project);
    write_file(elsewhere / "outside.py", "x = 1\n");
    // The target sits in a second temporary directory, so the link resolves to a real file outside
    // the project root.
    fs::create_symlink(elsewhere / "outside.py", project.root() / "link.py");
}

} // namespace quillmark::testing
