// File selection by extension: lower-cased, UTF-8 only, and a name without one never matches.
#include <gtest/gtest.h>

#include "analyze/run/run_gate.h"

namespace quillmark::analyze::run {
namespace {

TEST(RunGate, ExtensionOfAFileName) {
    struct Case {
        const char* file;
        std::optional<std::string> extension;
    } cases[] = {
        {"/p/A.PY", "py"},       {"/p/a.b.Fx", "fx"}, {"/p/Makefile", std::nullopt}, {"/p/.bashrc", std::nullopt},
        {"/p/x.", std::nullopt}, {"/p/a.\xff", std::nullopt}, {"/p/dir.d/file", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lowered_extension(c.file), c.extension) << c.file;
}

TEST(RunGate, ManifestExtensionsAreLowerCased) {
    plugin::manifest::Manifest manifest;
    manifest.plugin.extensions = {"PY", "pyi", "Py"};
    EXPECT_EQ(lowered_extensions(manifest), (std::set<std::string>{"py", "pyi"}));
}

} // namespace
} // namespace quillmark::analyze::run
